// One log line on standard error with the date and time in front.
#pragma once

#include <string_view>

namespace kestrava::desktop {

void LogLine(std::string_view text);

}  // namespace kestrava::desktop
