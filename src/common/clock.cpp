// The shared real clock.
#include "common/clock.hpp"

namespace kestrava::common {

std::shared_ptr<const Clock> RealClock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace kestrava::common
