// The manifest digest: every rule a manifest must pass, in order, and the length-prefixed hash
// input both sides build from the decoded fields.
#include <charconv>
#include <unordered_set>

#include "common/sha256.hpp"
#include "quicktransfer/wire/manifest.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

using common::Fail;
using common::Result;

// One text of the field list: 4-byte little-endian byte count, then the bytes.
void appendField(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  const char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
  out.append(len, 4);
  out.append(text);
}

// Callers pass only non-negative values, so this is the plain digit string.
void appendDecimal(std::string& out, std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  appendField(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// The bytes the hash input will take, so that it is built without reallocating.
std::size_t estimatedSize(const Manifest& m, std::string_view label, std::string_view kindText) {
  std::size_t estimate = label.size() + 1 + 6 * 4 + m.TransferID.size() + m.ItemID.size() +
                         kindText.size() + m.Name.size() + 20 + m.SHA256.size() + 32;
  if (m.Items) estimate += m.Items->size() * (4 + 64);
  if (m.FolderEntries) {
    for (const auto& e : *m.FolderEntries) estimate += 3 * 4 + e.Path.size() + 9 + 20;
  }
  return estimate;
}

// A batch's rules and its part of the hash input: the item count, then each item's digest.
common::Status appendBatch(const Manifest& m, std::string& in) {
  const std::size_t count = m.Items ? m.Items->size() : 0;
  if (m.ItemID != kBatchItemID || count < 1 || count > kMaxBatchItems) {
    return Fail("invalid batch header or item count");
  }
  if (!IsCanonicalUUID(m.TransferID)) return Fail("batch transferId must be canonical UUID");
  // The header's own transfer id may not reappear; its "batch" item id may.
  std::unordered_set<std::string_view> seenTransfers{m.TransferID};
  std::unordered_set<std::string_view> seenItems;
  seenTransfers.reserve(count + 1);
  seenItems.reserve(count);
  appendDecimal(in, static_cast<std::int64_t>(count));
  std::int64_t sum = 0;
  std::int64_t textTotal = 0;
  int texts = 0;
  for (const Manifest& item : *m.Items) {
    if (item.Kind == ItemKind::kBatch) return Fail("nested batches are not permitted");
    if (!IsCanonicalUUID(item.TransferID)) {
      return Fail("batch child transferId must be canonical UUID");
    }
    if (!seenTransfers.insert(item.TransferID).second) return Fail("duplicate transferId in batch");
    if (!seenItems.insert(item.ItemID).second) return Fail("duplicate itemId in batch");
    auto digest = item.Digest();
    if (!digest) return Fail(digest.error());
    appendField(in, *digest);
    if (item.SizeBytes > kMaxManifestSize - sum) return Fail("batch size overflow");
    sum += item.SizeBytes;
    if (item.Kind == ItemKind::kText) {
      ++texts;
      textTotal += item.SizeBytes;
    }
  }
  if (m.SizeBytes != sum || texts > kMaxBatchTexts || textTotal > kMaxBatchTextTotal) {
    return Fail("batch totals or text limits violated");
  }
  return common::Ok();
}

// A folder's rules and its part of the hash input: the entry count, then each entry.
common::Status appendFolder(const Manifest& m, std::string& in) {
  // The folder's own name must also be a valid path segment.
  const FolderEntry self{m.Name, true, 0};
  if (auto st = ValidateFolderEntries(std::span(&self, 1), 0); !st) return Fail(st.error());
  if (!m.FolderEntries) return Fail("folder manifest requires folderEntries");
  if (auto st = ValidateFolderEntries(*m.FolderEntries, m.SizeBytes); !st) {
    return Fail(st.error());
  }
  appendDecimal(in, static_cast<std::int64_t>(m.FolderEntries->size()));
  for (const FolderEntry& e : *m.FolderEntries) {
    appendField(in, e.Path);
    appendField(in, e.Directory ? "directory" : "file");
    appendDecimal(in, e.SizeBytes);
  }
  return common::Ok();
}

}  // namespace

Result<std::string> Manifest::HashInput() const {
  if (!IsManifestID(TransferID) || !IsManifestID(ItemID)) return Fail("invalid transfer identity");
  const std::string_view kindText = KindText();
  if (Kind == ItemKind::kUnknown) return Fail("unsupported transfer kind " + QuoteText(kindText));
  const bool isText = Kind == ItemKind::kText;
  if (auto st = validateManifestItemName(Name); !st) return Fail(st.error());
  if (SizeBytes < 0 || SizeBytes > kMaxManifestSize || (isText && SizeBytes > kMaxTextSize)) {
    return Fail("invalid item size");
  }
  if (!IsSHA256Hex(SHA256)) return Fail("invalid content sha256");

  const std::string_view label =
      Kind == ItemKind::kBatch ? kBatchManifestDigestLabel : kManifestDigestLabel;
  std::string in;
  in.reserve(estimatedSize(*this, label, kindText));
  in.append(label);
  in.push_back('\0');
  appendField(in, TransferID);
  appendField(in, ItemID);
  appendField(in, kindText);
  appendField(in, Name);
  appendDecimal(in, SizeBytes);
  appendField(in, SHA256);

  if (Kind == ItemKind::kBatch) {
    if (auto st = appendBatch(*this, in); !st) return Fail(st.error());
  } else if (Items && !Items->empty()) {
    return Fail("non-batch manifest must not include items");
  }
  if (Kind == ItemKind::kFolder) {
    if (auto st = appendFolder(*this, in); !st) return Fail(st.error());
  } else if (FolderEntries) {
    return Fail("non-folder manifest must not include folderEntries");
  }
  return in;
}

Result<std::string> Manifest::Digest() const {
  auto in = HashInput();
  if (!in) return Fail(in.error());
  return common::Sha256Hex(*in);
}

}  // namespace kestrava::quicktransfer
