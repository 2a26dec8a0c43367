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
#include "quicktransfer/send/draft_item.hpp"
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

}  // namespace

common::Result<PreparedManifest> buildPreparedManifest(const CancelToken& token,
                                                       const std::vector<DraftItem>& drafts,
                                                       DigestCache* digests) {
  // A single item is its own final manifest, so only a batch pays for the shared digest.
  const bool batch = drafts.size() != 1;
  std::optional<common::Sha256> shared;
  if (batch) shared.emplace();
  PreparedManifest out;
  std::string singleDigest;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const DraftItem& d = drafts[i];
    if (token.Fired()) return common::Fail(token.Err());
    common::Sha256 itemHash;
    auto id = common::NewUUIDv4();
    if (!id) return common::Fail(id.error());

    preparedItem item;
    Manifest& m = item.manifest;
    m.TransferID = std::move(*id);
    m.ItemID = fmt::format("item-{}", i);
    m.Kind = d.Kind;
    // Set when the digest is known without a pass over the content.
    std::optional<std::string> knownHex;
    if (d.Kind == ItemKind::kFile) {
      const std::filesystem::path path = fsa::PathFromUTF8(d.LocalPath);
      // A batch digest covers every byte, so only a lone file can skip its pass. The identity
      // is taken before the file is opened: a file replaced in between then shows as changed.
      std::optional<fsa::FileIdentity> before;
      if (digests != nullptr && !batch) {
        if (auto seen = fsa::IdentityOf(path); seen && seen->sizeBytes >= kMinDigestCacheBytes) {
          before = *seen;
        }
      }
      // Opened even when the digest is known, so that an unreadable file fails before the offer.
      auto src = OpenFileSource(path);
      if (!src) return common::Fail(src.error());
      m.Name = d.Name;
      if (auto known = before ? digests->Find(path, *before) : std::nullopt) {
        m.SizeBytes = before->sizeBytes;
        knownHex = std::move(*known);
        if (auto closed = (*src)->Close(); !closed) return common::Fail(closed.error());
      } else {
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
          knownHex = std::move(*hex);
        }
      }
      item.open = [path] { return OpenFileSource(path); };
    } else if (d.Kind == ItemKind::kText) {
      const std::string_view text = d.TextBody;
      if (text.empty() || static_cast<std::int64_t>(text.size()) > kMaxTextSize ||
          !common::ValidUTF8(text)) {
        return common::Fail("invalid text item");
      }
      auto bytes = std::make_shared<const std::string>(text);
      MemorySource src(bytes);
      auto n = hashSource(token, src, itemHash, shared);
      if (!n) return common::Fail(n.error());
      m.Name = std::string(kTextDraftName);
      m.SizeBytes = *n;
      item.open = [bytes]() -> common::Result<std::unique_ptr<ByteSource>> {
        return std::make_unique<MemorySource>(bytes);
      };
    } else if (d.Kind == ItemKind::kFolder) {
      // Walked again: the listing must describe the folder as it is read now.
      auto walk = fsa::WalkFolderNoSymlinks(fsa::PathFromUTF8(d.LocalPath));
      if (!walk) return common::Fail(walk.error());
      std::vector<FolderEntry> entries;
      std::vector<std::filesystem::path> files;
      entries.reserve(walk->Entries.size());
      for (const auto& e : walk->Entries) {
        entries.push_back(FolderEntry{e.RelPath, e.Directory, e.SizeBytes});
        if (!e.Directory) files.push_back(e.FullPath);
      }
      multiFileReadCloser src(files);
      auto n = hashSource(token, src, itemHash, shared);
      if (!n) return common::Fail(n.error());
      m.Name = walk->RootName;
      m.SizeBytes = *n;
      m.FolderEntries = std::move(entries);
      item.open = [files = std::move(files)]() -> common::Result<std::unique_ptr<ByteSource>> {
        return std::make_unique<multiFileReadCloser>(files);
      };
    } else {
      return common::Fail(
          fmt::format("unsupported draft kind {}", QuoteText(ItemKindText(d.Kind))));
    }
    if (knownHex) {
      m.SHA256 = std::move(*knownHex);
    } else {
      auto hex = itemHash.FinishHex();
      if (!hex) return common::Fail(hex.error());
      m.SHA256 = std::move(*hex);
    }

    auto digest = m.Digest();
    if (!digest) return common::Fail(digest.error());
    singleDigest = std::move(*digest);
    sum += m.SizeBytes;
    out.items.push_back(std::move(item));
  }

  if (out.items.size() == 1) {
    out.manifest = out.items.front().manifest;
    out.digest = std::move(singleDigest);
    return out;
  }
  auto id = common::NewUUIDv4();
  if (!id) return common::Fail(id.error());
  Manifest& b = out.manifest;
  b.TransferID = std::move(*id);
  b.ItemID = std::string(kBatchItemID);
  b.Kind = ItemKind::kBatch;
  b.Name = fmt::format("{} items", out.items.size());
  b.SizeBytes = sum;
  auto hex = shared->FinishHex();
  if (!hex) return common::Fail(hex.error());
  b.SHA256 = std::move(*hex);
  std::vector<Manifest> items;
  items.reserve(out.items.size());
  for (const auto& it : out.items) items.push_back(it.manifest);
  b.Items = std::move(items);
  auto digest = b.Digest();
  if (!digest) return common::Fail(digest.error());
  out.digest = std::move(*digest);
  return out;
}

}  // namespace kestrava::quicktransfer
