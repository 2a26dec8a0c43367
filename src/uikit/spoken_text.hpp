// What a screen reader is handed where the screen's own text would be misread or is spread over
// several texts: a code read digit by digit, and a row's texts as one line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava::uikit {

// "123 456" -> "1 2 3, 4 5 6": each character of a group on its own, groups apart; a reader
// would otherwise say "one hundred twenty-three".
std::string SpokenDigits(std::string_view shown);

// The non-blank parts, trimmed, in order, joined by ", " (a pause for a reader).
std::string SpokenLine(const std::vector<std::string>& parts);

}  // namespace kestrava::uikit
