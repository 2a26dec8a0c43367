// Speed and time left from confirmed byte counts.
#include "appmodel/transfer_rate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrava::appmodel {
namespace {

using namespace std::chrono_literals;

TEST(TransferRate, SpeedAndTimeLeft) {
  struct Sample {
    std::chrono::milliseconds at;
    std::int64_t bytes;
  };
  struct Row {
    const char* why;
    std::vector<Sample> samples;
    double speed;
    std::optional<std::chrono::seconds> left;  // of 10,000 bytes
  };
  // Trace of the folded row: the sample at 100 ms is too close to the first to be measured, so the
  // rate spans 0 to 500 ms. That is 1000 bytes in half a second, 2000 B/s, and the 9000 bytes left
  // take 4.5 s, rounded up to 5. When the count goes back, the rate measured before is dropped as
  // well, hence speed 0.
  const std::vector<Row> rows = {
      {"one sample says nothing yet", {{0ms, 0}}, 0, std::nullopt},
      {"samples closer than the interval wait", {{0ms, 0}, {100ms, 500}}, 0, std::nullopt},
      {"the first measured rate is taken as it is", {{0ms, 0}, {1000ms, 1000}}, 1000, 9s},
      {"later rates are smoothed: 35 % new, 65 % before",
       {{0ms, 0}, {1000ms, 1000}, {2000ms, 3000}},
       0.35 * 2000 + 0.65 * 1000,
       std::chrono::seconds(6)},  // 7000 / 1350 = 5.2 -> 6
      {"a folded sample counts toward the next", {{0ms, 0}, {100ms, 100}, {500ms, 1000}}, 2000, 5s},
      {"a count that goes back starts again", {{0ms, 0}, {1000ms, 5000}, {1500ms, 10}}, 0,
       std::nullopt},
      {"nothing left is no time left", {{0ms, 0}, {1000ms, 10000}}, 10000, 0s},
  };
  const common::TimePoint start = common::FromUnixMilli(1'700'000'000'000);
  for (const Row& row : rows) {
    // A new object for each row, since the result depends on the samples added before.
    TransferRate rate;
    // The start time is arbitrary; the expected speeds follow from the gaps between samples.
    for (const Sample& s : row.samples) rate.Add(start + s.at, s.bytes);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), row.speed) << row.why;
    EXPECT_EQ(rate.TimeLeft(10000), row.left) << row.why;
  }
}

}  // namespace
}  // namespace kestrava::appmodel
