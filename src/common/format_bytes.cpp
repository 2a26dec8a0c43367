// Byte counts as text.
#include "common/format_bytes.hpp"

#include <cstdio>

namespace kestrava::common {

// Finds the unit by whole division but prints from the undivided count, which keeps the decimal:
// 1536 gives q = 1 and divisor 1024, hence "1.5 KiB".
std::string FormatBytes(std::int64_t n) {
  char buf[48];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
  int unit = 0;
  std::int64_t divisor = 1024;
  std::int64_t q = n / 1024;
  // Stopping at unit 4 keeps the index inside kUnits.
  while (q >= 1024 && unit < 4) {
    q /= 1024;
    divisor *= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %ciB",
                static_cast<double>(n) / static_cast<double>(divisor), kUnits[unit]);
  return buf;
}

}  // namespace kestrava::common
