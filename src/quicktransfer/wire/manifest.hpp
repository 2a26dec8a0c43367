// The transfer manifest: what one offer contains, its JSON form, the rules every manifest must
// pass and the digest that binds an offer on both sides.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/wire/item_kind.hpp"

namespace kestrava::quicktransfer {

// Hash-input prefixes, each followed by one zero byte. Every device uses exactly these bytes.
inline constexpr std::string_view kManifestDigestLabel = "kestrava/quick-transfer/v1";
inline constexpr std::string_view kBatchManifestDigestLabel = "kestrava/quick-transfer/batch/v1";

// Limits of the manifest rules (bytes unless named otherwise).
inline constexpr std::int64_t kMaxManifestSize = std::int64_t{1} << 43;
inline constexpr std::int64_t kMaxTextSize = 65'536;
inline constexpr std::size_t kMaxBatchItems = 1000;
inline constexpr int kMaxBatchTexts = 8;
inline constexpr std::int64_t kMaxBatchTextTotal = 262'144;
inline constexpr std::size_t kMaxFolderEntries = 5000;
inline constexpr std::size_t kMaxEntryPathBytes = 1024;
inline constexpr std::size_t kMaxEntrySegments = 32;
inline constexpr std::size_t kMaxSegmentBytes = 255;
inline constexpr std::size_t kMaxItemNameBytes = 255;
// Sum of a listing's path lengths. Peers agree on this bound although the refusal text says
// 24 KiB; both must stay as they are.
inline constexpr std::size_t kMaxFolderPathBytes = 524'288;

// The item id of every batch header.
inline constexpr std::string_view kBatchItemID = "batch";

struct FolderEntry {
  std::string Path;  // relative, segments separated by "/"
  bool Directory = false;
  std::int64_t SizeBytes = 0;

  bool operator==(const FolderEntry&) const = default;
};

struct Manifest {
  std::string TransferID;
  std::string ItemID;
  ItemKind Kind = ItemKind::kUnknown;
  std::string Name;
  std::int64_t SizeBytes = 0;
  std::string SHA256;
  // Absent (or null in JSON) is nullopt; an empty JSON array is a present, empty list. The rules
  // test `FolderEntries` for presence and `Items` for being non-empty.
  std::optional<std::vector<Manifest>> Items;
  std::optional<std::vector<FolderEntry>> FolderEntries;
  // The JSON's text when Kind is kUnknown: the rules quote it, the encoding writes it back.
  std::string UnknownKind;

  // The kind as the JSON names it.
  std::string_view KindText() const;
  // The manifest digest as 64 lower-case hex digits, or the first rule the manifest breaks.
  // Pure; safe from any thread.
  common::Result<std::string> Digest() const;
  // The exact bytes Digest hashes (after the same checks), for test vectors and diagnostics.
  common::Result<std::string> HashInput() const;

  bool operator==(const Manifest&) const = default;
};

// What a transfer places: a batch's items, or the manifest itself as its only item. The view
// lives as long as `manifest`.
std::span<const Manifest> ItemsOf(const Manifest& manifest);

// JSON decoding. Keys are exact and case-sensitive, unknown keys are ignored, a null value
// counts as absent, a value of the wrong JSON type is refused with a text naming the field.
common::Result<Manifest> DecodeManifest(std::string_view json);
common::Result<Manifest> ManifestFromJSON(const boost::json::value& value);

// JSON encoding; `items` and `folderEntries` are written only when they hold an element.
boost::json::value ManifestToJSON(const Manifest& manifest);
std::string EncodeManifest(const Manifest& manifest);

// Checks a folder listing (entry paths, depth, segments, duplicates, parents, sizes) and that
// its sizes add up to `expectedTotal`.
common::Status ValidateFolderEntries(std::span<const FolderEntry> entries,
                                     std::int64_t expectedTotal);
// The rule for every manifest's `name`.
common::Status validateManifestItemName(std::string_view name);
// The rule for each segment of a folder entry path and for a folder's own name.
common::Status validateFolderSegment(std::string_view segment);

// The key under which a listing path is compared for duplicates: NFC, then the Unicode
// lower-case mapping of each character.
std::string FoldFolderPath(std::string_view path);

// `text` in double quotes with backslash escapes for quotes, backslashes and non-printable
// characters, as error messages show peer-supplied texts.
std::string QuoteText(std::string_view text);

}  // namespace kestrava::quicktransfer
