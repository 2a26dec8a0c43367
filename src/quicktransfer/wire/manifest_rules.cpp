// The naming and listing rules of manifests: item names, folder segments, folder listings, the
// case-insensitive path key and the quoting of peer texts in error messages.
#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <unordered_map>

#include "common/strings.hpp"
#include "common/utf8.hpp"
#include "quicktransfer/wire/manifest.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

using common::Fail;
using common::Status;

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Control characters U+0000-U+001F and U+007F-U+009F in valid UTF-8: the C1 range is the lead
// byte 0xC2 followed by 0x80-0x9F.
bool isControlAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return true;
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// Lets the listing's map look up a parent prefix without building a string for it.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool blankOrDots(std::string_view s) {
  return s.empty() || s == "." || s == ".." || common::TrimSpace(s).empty();
}

// Characters shown as they are inside quotes: letters, marks, numbers, punctuation, symbols and
// the ASCII space. Other spaces, format and private-use characters and unassigned code points are
// escaped so that a message never hides what a peer sent.
bool isPrintable(char32_t r) {
  if (r == U' ') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t r = common::DecodeRune(text, i, len);
    if (r == 0xFFFD && len == 1) {
      // A byte that starts no valid character is shown as that byte.
      out += fmt::format("\\x{:02x}", c);
    } else if (isPrintable(r)) {
      out.append(text.substr(i, len));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(r));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string FoldFolderPath(std::string_view path) {
  // ASCII text is already in NFC and lower-cases byte by byte: the common case stays cheap.
  if (isASCII(path)) return common::ToLowerASCII(path);

  std::string nfc;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfcNormalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&nfc, static_cast<int32_t>(path.size()));
    nfcNormalizer->normalizeUTF8(0, icu::StringPiece(path.data(), static_cast<int32_t>(path.size())),
                                 sink, nullptr, status);
  }
  // Without ICU's data the comparison falls back to the text as given, which still catches
  // every exact and case-only duplicate.
  if (U_FAILURE(status)) nfc.assign(path);

  // Per-character (simple) lower-case mapping: context-free, so a path's key never depends on
  // its neighbours.
  std::string out;
  out.reserve(nfc.size());
  std::size_t i = 0;
  while (i < nfc.size()) {
    std::size_t len = 0;
    const char32_t r = common::DecodeRune(nfc, i, len);
    const UChar32 lower = u_tolower(static_cast<UChar32>(r));
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, lower);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    i += len;
  }
  return out;
}

Status validateManifestItemName(std::string_view name) {
  if (blankOrDots(name) || name.size() > kMaxItemNameBytes || !common::ValidUTF8(name)) {
    return Fail("invalid item name");
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isControlAt(name, i) || c == '/' || c == ':' || c == '\\') {
      return Fail("invalid character in item name");
    }
  }
  return {};
}

Status validateFolderSegment(std::string_view segment) {
  if (blankOrDots(segment) || segment.size() > kMaxSegmentBytes || !common::ValidUTF8(segment)) {
    return Fail("invalid folder segment");
  }
  if (segment.back() == '.' || segment.back() == ' ') {
    return Fail("folder segment must not end with dot or space");
  }
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (isControlAt(segment, i) || c == ':' || c == '\\') {
      return Fail("forbidden character in folder segment");
    }
  }
  if (IsReservedDeviceName(segment)) return Fail("reserved device name " + QuoteText(segment));
  return {};
}

Status ValidateFolderEntries(std::span<const FolderEntry> entries, std::int64_t expectedTotal) {
  if (entries.size() > kMaxFolderEntries) return Fail("folder exceeds 5000 entries");

  // folded path -> is a directory
  std::unordered_map<std::string, bool, PathHash, std::equal_to<>> seen;
  seen.reserve(entries.size());
  std::int64_t sizeSum = 0;
  std::size_t pathSum = 0;
  for (const FolderEntry& e : entries) {
    const std::string_view path = e.Path;
    if (path.empty() || path.size() > kMaxEntryPathBytes || !common::ValidUTF8(path)) {
      return Fail("invalid folder entry path length");
    }
    std::size_t segments = 1;
    for (char c : path) segments += c == '/';
    if (segments > kMaxEntrySegments) return Fail("folder depth out of bounds");
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      if (auto st = validateFolderSegment(path.substr(start, slash - start)); !st) return st;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }

    // Recorded before the parent check: a failure ends the walk anyway, and a path is never
    // its own parent.
    const auto [it, added] = seen.try_emplace(FoldFolderPath(path), e.Directory);
    if (!added) return Fail(fmt::format("case-insensitive duplicate folder path: {}", path));
    if (segments > 1) {
      const std::string_view key = it->first;
      const std::size_t cut = key.rfind('/');
      const auto parent = cut == std::string_view::npos ? seen.end() : seen.find(key.substr(0, cut));
      if (parent == seen.end() || !parent->second) {
        return Fail(fmt::format("folder entry {} missing preceding directory parent", path));
      }
    }

    if (e.SizeBytes < 0 || e.SizeBytes > kMaxManifestSize || (e.Directory && e.SizeBytes != 0)) {
      return Fail("invalid folder entry size");
    }
    if (e.SizeBytes > kMaxManifestSize - sizeSum) return Fail("folder size overflow");
    sizeSum += e.SizeBytes;
    pathSum += path.size();
    if (pathSum > kMaxFolderPathBytes) return Fail("folder path metadata exceeds 24 KiB");
  }
  if (sizeSum != expectedTotal) {
    return Fail(fmt::format("folder size mismatch: sum={} want={}", sizeSum, expectedTotal));
  }
  return {};
}

}  // namespace kestrava::quicktransfer
