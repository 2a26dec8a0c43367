// Trimming and ASCII case mapping.
#include "common/strings.hpp"

#include "common/utf8.hpp"

namespace kestrava::common {

// Trims white space by whole UTF-8 characters and maps ASCII case byte by byte. TrimSpace returns
// a view into the caller's text, which must outlive it, while the case functions return new
// strings and leave multi-byte characters untouched.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    // A malformed byte decodes to U+FFFD, which is not a space, so trimming stops there.
    if (!IsUnicodeSpace(DecodeRune(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The search covers only what is left, so its offset counts from begin.
    std::size_t start = begin + LastRuneStart(s.substr(begin, end - begin));
    std::size_t len;
    if (!IsUnicodeSpace(DecodeRune(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kestrava::common
