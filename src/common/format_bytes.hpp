// The one way a byte count is shown to a person, in the window and on the command line alike.
#pragma once

#include <cstdint>
#include <string>

namespace kestrava::common {

// "1023 B", "1.5 KiB", "1.0 MiB": powers of 1024 with one decimal, up to PiB (larger counts stay
// in PiB). Counts below 1024, negative ones included, print whole in bytes.
std::string FormatBytes(std::int64_t n);

}  // namespace kestrava::common
