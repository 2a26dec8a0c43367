// UTF-8 decoding by hand: cheaper than ICU for the validation the protocol does on every name.
#include "common/utf8.hpp"

namespace kestrava::common {

char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t& len) {
  constexpr char32_t kBad = 0xFFFD;
  len = 1;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (pos + need >= s.size()) return kBad;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return kBad;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  len = need + 1;
  return cp;
}

bool ValidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (DecodeRune(s, i, len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

std::size_t LastRuneStart(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  // Walk back over at most three continuation bytes and accept the lead byte only if it
  // really spans to the end.
  for (std::size_t back = 0; back < 4 && start > 0 &&
                             (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
       ++back) {
    --start;
  }
  std::size_t len;
  DecodeRune(s, start, len);
  return start + len == s.size() ? start : s.size() - 1;
}

}  // namespace kestrava::common
