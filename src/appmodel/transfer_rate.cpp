// Smoothing of a transfer's speed: each new sample counts for 35 %, the history for 65 %.
#include "appmodel/transfer_rate.hpp"

#include <cmath>

namespace kestrava::appmodel {

// Derives a smoothed speed from confirmed byte counts and, from that, the seconds left. Add stores
// the newest count on each call but moves the baseline in lastAt_ and lastBytes_ only on a restart
// or a full sample, so early calls lose no bytes.
void TransferRate::Add(common::TimePoint at, std::int64_t confirmedBytes) {
  if (!started_ || confirmedBytes < lastBytes_ || at < lastAt_) {
    started_ = true;
    lastAt_ = at;
    lastBytes_ = confirmedBytes;
    bytes_ = confirmedBytes;
    speed_ = 0;
    return;
  }
  bytes_ = confirmedBytes;
  const auto elapsed = at - lastAt_;
  if (elapsed < kRateSampleEvery) return;
  const double secs = std::chrono::duration<double>(elapsed).count();
  const double rate = static_cast<double>(confirmedBytes - lastBytes_) / secs;
  // The first rate is taken whole; after 1000, a rate of 2000 gives 0.35 * 2000 + 0.65 * 1000 =
  // 1350.
  speed_ = speed_ <= 0 ? rate : 0.35 * rate + 0.65 * speed_;
  lastAt_ = at;
  lastBytes_ = confirmedBytes;
}

std::optional<std::chrono::seconds> TimeLeftAt(std::int64_t leftBytes, double bytesPerSecond) {
  if (!(bytesPerSecond > 0)) return std::nullopt;
  const double left = leftBytes > 0 ? static_cast<double>(leftBytes) : 0;
  return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left / bytesPerSecond)));
}

std::optional<std::chrono::seconds> TransferRate::TimeLeft(std::int64_t totalBytes) const {
  return TimeLeftAt(totalBytes - bytes_, speed_);
}

}  // namespace kestrava::appmodel
