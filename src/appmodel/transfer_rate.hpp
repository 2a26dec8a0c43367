// Speed and time left of one transfer, from its confirmed byte counts over time: the one place a
// front end's figures come from.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"

namespace kestrava::appmodel {

// Samples closer together than this are folded into the next one, so a burst of acknowledgements
// does not swing the figure.
inline constexpr std::chrono::milliseconds kRateSampleEvery{200};

// Whole seconds to move `leftBytes` at `bytesPerSecond`, rounded up; none while the speed is
// unknown (0 or less). Nothing left is no time left.
std::optional<std::chrono::seconds> TimeLeftAt(std::int64_t leftBytes, double bytesPerSecond);

class TransferRate {
 public:
  // A transfer's confirmed bytes at `at`. Counts that go back start the measurement again.
  void Add(common::TimePoint at, std::int64_t confirmedBytes);
  // Bytes per second, smoothed; 0 until two samples far enough apart were seen.
  double BytesPerSecond() const { return speed_; }
  // Whole seconds left at the current speed, rounded up; none while the speed is unknown.
  std::optional<std::chrono::seconds> TimeLeft(std::int64_t totalBytes) const;

 private:
  bool started_ = false;
  common::TimePoint lastAt_{};
  std::int64_t lastBytes_ = 0;
  std::int64_t bytes_ = 0;
  double speed_ = 0;
};

}  // namespace kestrava::appmodel
