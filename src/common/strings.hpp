// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::common {

// Removes leading and trailing Unicode white space (ASCII blanks, NEL, NBSP and the other
// White_Space characters), as users' names and paths are trimmed everywhere.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool IsUnicodeSpace(char32_t c);

}  // namespace kestrava::common
