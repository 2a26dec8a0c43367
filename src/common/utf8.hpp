// UTF-8 validation and character boundaries (all text limits count UTF-8 bytes).
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrava::common {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUTF8(std::string_view s);

// Decodes the character at s[pos]. Returns its code point and sets `len` (1 to 4); an invalid
// sequence gives U+FFFD with len 1, so a scan always moves forward.
char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t& len);

// Start offset of the last character of a non-empty text (a lone continuation byte counts alone).
std::size_t LastRuneStart(std::string_view s);

}  // namespace kestrava::common
