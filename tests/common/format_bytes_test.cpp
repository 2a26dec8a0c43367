#include "common/format_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrava::common {
namespace {

TEST(FormatBytes, PicksTheLargestUnitBelow1024WithOneDecimal) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024,
                         PiB = TiB * 1024;
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {MiB - 1, "1024.0 KiB"},  // one decimal rounds up, the unit stays
      {MiB, "1.0 MiB"},
      {GiB + GiB / 4, "1.2 GiB"},  // 1.25 rounds to even in printf
      {3 * TiB, "3.0 TiB"},
      {PiB, "1.0 PiB"},
      {2048 * PiB, "2048.0 PiB"},  // nothing above PiB
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace kestrava::common
