// Preparation of a send: one pass over each item's content feeding its digest (and the batch
// digest), then the item manifests and the final manifest with its digest.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "common/random.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "quicktransfer/send/digest_cache.hpp"
#include "quicktransfer/send/prepared_manifest.hpp"
#include "sysplatform/fsatomic/file_identity.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/folder_walk.hpp"

namespace kestrava::quicktransfer {
namespace fsa = sysplatform::fsatomic;

namespace {

// Feeds every byte into the item's state and, when there is one, the batch's.
class DigestSink final : public ByteSink {
 public:
  DigestSink(common::Sha256& item, std::optional<common::Sha256>& batch)
      : item_(item), batch_(batch) {}
  common::Status Write(std::span<const std::uint8_t> b) override {
    item_.Update(b);
    if (batch_) batch_->Update(b);
    return common::Ok();
  }

 private:
  common::Sha256& item_;
  std::optional<common::Sha256>& batch_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  common::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), bytes_->size() - pos_);
    std::memcpy(buf.data(), bytes_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  common::Status Close() override { return common::Ok(); }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t pos_ = 0;
};

// Hashes one source to its end, closing it on every path.
common::Result<std::int64_t> hashSource(const CancelToken& token, ByteSource& src,
                                        common::Sha256& item,
                                        std::optional<common::Sha256>& batch) {
  DigestSink sink(item, batch);
  CopyOutcome out = copyWithContext(token, sink, src);
  auto closed = src.Close();
  if (out.err) return common::Fail(*out.err);
  if (!closed) return common::Fail(closed.error());
  return out.copied;
}

// What one kind's preparation settles: the item with its name, size and `open`, and its digest
// when known without finishing the item's own state (a lone file's kept digest).
struct preparedKind {
  preparedItem item;
  std::optional<std::string> knownHex;
};

// A file: one pass feeding its state and the batch's, unless a lone file's digest is kept from
// an earlier send of the same unchanged file.
common::Result<preparedKind> prepareFile(const CancelToken& token, const DraftItem& d,
                                         common::Sha256& itemHash,
                                         std::optional<common::Sha256>& shared,
                                         DigestCache* digests) {
  preparedKind out;
  Manifest& m = out.item.manifest;
  const std::filesystem::path path = fsa::PathFromUTF8(d.LocalPath);
  // A batch digest covers every byte, so only a lone file can skip its pass. The identity is
  // taken before the file is opened: a file replaced in between then shows as changed.
  const auto seen = fsa::IdentityOf(path);
  if (seen) out.item.sources = std::vector<SourceFile>{{path, *seen}};
  std::optional<fsa::FileIdentity> before;
  if (seen && digests != nullptr && !shared && seen->sizeBytes >= kMinDigestCacheBytes) {
    before = *seen;
  }
  // Opened even when the digest is known, so that an unreadable file fails before the offer.
  auto src = OpenFileSource(path);
  if (!src) return common::Fail(src.error());
  m.Name = d.Name;
  out.item.open = [path] { return OpenFileSource(path); };
  if (auto known = before ? digests->Find(path, *before) : std::nullopt) {
    m.SizeBytes = before->sizeBytes;
    out.knownHex = std::move(*known);
    if (auto closed = (*src)->Close(); !closed) return common::Fail(closed.error());
    return out;
  }
  const auto passStarted = std::chrono::system_clock::now();
  auto n = hashSource(token, **src, itemHash, shared);
  if (!n) return common::Fail(n.error());
  m.SizeBytes = *n;
  if (before && before->sizeBytes == *n) {
    auto hex = itemHash.FinishHex();
    if (!hex) return common::Fail(hex.error());
    // The same identity after the pass: what was read is what the identity names.
    if (auto after = fsa::IdentityOf(path); after && *after == *before) {
      digests->Remember(path, *after, *hex, passStarted);
    }
    out.knownHex = std::move(*hex);
  }
  return out;
}

// A text: its bytes, checked, hashed and kept for streaming.
common::Result<preparedKind> prepareText(const CancelToken& token, const DraftItem& d,
                                         common::Sha256& itemHash,
                                         std::optional<common::Sha256>& shared) {
  const std::string_view text = d.TextBody;
  if (text.empty() || static_cast<std::int64_t>(text.size()) > kMaxTextSize ||
      !common::ValidUTF8(text)) {
    return common::Fail("invalid text item");
  }
  preparedKind out;
  out.item.open = TextOpener(std::string(text));
  auto src = out.item.open();
  if (!src) return common::Fail(src.error());
  auto n = hashSource(token, **src, itemHash, shared);
  if (!n) return common::Fail(n.error());
  out.item.manifest.Name = std::string(kTextDraftName);
  out.item.manifest.SizeBytes = *n;
  out.item.sources.emplace();
  return out;
}

// A folder: walked again, so that the listing describes the folder as it is read now, then its
// files hashed as one stream in listing order.
common::Result<preparedKind> prepareFolder(const CancelToken& token, const DraftItem& d,
                                           common::Sha256& itemHash,
                                           std::optional<common::Sha256>& shared) {
  auto walk = fsa::WalkFolderNoSymlinks(fsa::PathFromUTF8(d.LocalPath));
  if (!walk) return common::Fail(walk.error());
  std::vector<FolderEntry> entries;
  std::vector<std::filesystem::path> files;
  std::vector<std::int64_t> sizes;
  std::optional<std::vector<SourceFile>> sources(std::in_place);
  entries.reserve(walk->Entries.size());
  for (const auto& e : walk->Entries) {
    entries.push_back(FolderEntry{e.RelPath, e.Directory, e.SizeBytes});
    if (e.Directory) continue;
    files.push_back(e.FullPath);
    sizes.push_back(e.SizeBytes);
    if (!sources) continue;
    // Taken before the pass, so that a file written during it no longer matches.
    if (auto id = fsa::IdentityOf(e.FullPath)) {
      sources->push_back(SourceFile{e.FullPath, *id});
    } else {
      sources.reset();
    }
  }
  multiFileReadCloser src(files);
  auto n = hashSource(token, src, itemHash, shared);
  if (!n) return common::Fail(n.error());
  preparedKind out;
  out.item.sources = std::move(sources);
  Manifest& m = out.item.manifest;
  m.Name = walk->RootName;
  m.SizeBytes = *n;
  m.FolderEntries = std::move(entries);
  // The listed sizes let a resumed stream pass over whole files without opening them.
  out.item.open = [files = std::move(files),
                   sizes = std::move(sizes)]() -> common::Result<std::unique_ptr<ByteSource>> {
    return std::make_unique<multiFileReadCloser>(files, sizes);
  };
  return out;
}

// One draft at position `index`, prepared by its kind and given its identifiers and digest.
common::Result<preparedItem> prepareDraft(const CancelToken& token, const DraftItem& d,
                                          std::size_t index, std::optional<common::Sha256>& shared,
                                          DigestCache* digests) {
  common::Sha256 itemHash;
  auto id = common::NewUUIDv4();
  if (!id) return common::Fail(id.error());
  common::Result<preparedKind> kind = common::Fail("");
  if (d.Kind == ItemKind::kFile) {
    kind = prepareFile(token, d, itemHash, shared, digests);
  } else if (d.Kind == ItemKind::kText) {
    kind = prepareText(token, d, itemHash, shared);
  } else if (d.Kind == ItemKind::kFolder) {
    kind = prepareFolder(token, d, itemHash, shared);
  } else {
    return common::Fail(
        fmt::format("unsupported draft kind {}", QuoteText(ItemKindText(d.Kind))));
  }
  if (!kind) return common::Fail(kind.error());
  preparedItem item = std::move(kind->item);
  Manifest& m = item.manifest;
  m.TransferID = std::move(*id);
  m.ItemID = fmt::format("item-{}", index);
  m.Kind = d.Kind;
  if (kind->knownHex) {
    m.SHA256 = std::move(*kind->knownHex);
  } else {
    auto hex = itemHash.FinishHex();
    if (!hex) return common::Fail(hex.error());
    m.SHA256 = std::move(*hex);
  }
  return item;
}

// The batch header over the prepared items, with the shared digest of their content.
common::Status finishBatch(PreparedManifest& out, std::int64_t sum, common::Sha256& shared) {
  auto id = common::NewUUIDv4();
  if (!id) return common::Fail(id.error());
  Manifest& b = out.manifest;
  b.TransferID = std::move(*id);
  b.ItemID = std::string(kBatchItemID);
  b.Kind = ItemKind::kBatch;
  b.Name = fmt::format("{} items", out.items.size());
  b.SizeBytes = sum;
  auto hex = shared.FinishHex();
  if (!hex) return common::Fail(hex.error());
  b.SHA256 = std::move(*hex);
  std::vector<Manifest> items;
  items.reserve(out.items.size());
  for (const auto& it : out.items) items.push_back(it.manifest);
  b.Items = std::move(items);
  auto digest = b.Digest();
  if (!digest) return common::Fail(digest.error());
  out.digest = std::move(*digest);
  return common::Ok();
}

}  // namespace

ItemOpener TextOpener(std::string text) {
  auto bytes = std::make_shared<const std::string>(std::move(text));
  return [bytes]() -> common::Result<std::unique_ptr<ByteSource>> {
    return std::make_unique<MemorySource>(bytes);
  };
}

common::Result<PreparedManifest> buildPreparedManifest(const CancelToken& token,
                                                       const std::vector<DraftItem>& drafts,
                                                       DigestCache* digests) {
  // A single item is its own final manifest, so only a batch pays for the shared digest.
  std::optional<common::Sha256> shared;
  if (drafts.size() != 1) shared.emplace();
  PreparedManifest out;
  std::string singleDigest;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    if (token.Fired()) return common::Fail(token.Err());
    auto item = prepareDraft(token, drafts[i], i, shared, digests);
    if (!item) return common::Fail(item.error());
    auto digest = item->manifest.Digest();
    if (!digest) return common::Fail(digest.error());
    singleDigest = std::move(*digest);
    sum += item->manifest.SizeBytes;
    out.items.push_back(std::move(*item));
  }
  if (out.items.size() == 1) {
    out.manifest = out.items.front().manifest;
    out.digest = std::move(singleDigest);
    return out;
  }
  if (auto st = finishBatch(out, sum, *shared); !st) return common::Fail(st.error());
  return out;
}

}  // namespace kestrava::quicktransfer
