// Hand-written matchers for the shared validation patterns.
#include "quicktransfer/wire/patterns.hpp"

#include "common/hex.hpp"
#include "common/strings.hpp"

namespace kestrava::quicktransfer {
namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges, independent of the locale; a byte of a multi-byte UTF-8 character matches
// none of them.
bool isCodeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-';
}
template <class Pred>
bool all(std::string_view s, Pred p) {
  // An empty text passes, so callers test for emptiness or an exact length themselves.
  for (char c : s) {
    if (!p(c)) return false;
  }
  return true;
}
}  // namespace

bool IsConnectionCodeBody(std::string_view s) { return !s.empty() && all(s, isCodeChar); }

bool IsManifestID(std::string_view s) {
  return !s.empty() && s.size() <= 64 && all(s, isCodeChar);
}

bool IsSHA256Hex(std::string_view s) { return s.size() == 64 && common::IsLowerHex(s); }

bool IsCanonicalUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The one-character view lets the shared hex test judge single positions; upper-case digits
    // are refused.
    if (dash ? s[i] != '-' : !common::IsLowerHex(s.substr(i, 1))) return false;
  }
  return true;
}

bool IsSixDigits(std::string_view s) { return s.size() == 6 && all(s, isDigit); }

bool IsNonceHex(std::string_view s) { return s.size() == 32 && common::IsLowerHex(s); }

bool IsReservedDeviceName(std::string_view name) {
  // Without a dot, find gives npos and the whole name is the stem. "nul.tar.gz" yields "NUL" and
  // is reserved; "console" yields "CONSOLE" and is not.
  const std::string stem = common::ToUpperASCII(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // The length test comes first so that stem[3] exists; "COM0" and "COM10" both fall through as
  // ordinary names.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace kestrava::quicktransfer
