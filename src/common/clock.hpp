// The injectable clock: everything with a deadline reads time through it, so tests move time
// instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace kestrava::common {

using TimePoint = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

inline std::int64_t UnixMilli(TimePoint t) {
  return std::chrono::duration_cast<Millis>(t.time_since_epoch()).count();
}
inline TimePoint FromUnixMilli(std::int64_t ms) { return TimePoint(Millis(ms)); }

// Deadlines of socket operations are wall-clock points whatever Clock a component runs on, so a
// test's manual clock never stalls a connection.
inline TimePoint DeadlineIn(std::chrono::milliseconds d) {
  return std::chrono::system_clock::now() + d;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  std::int64_t NowMilli() const { return UnixMilli(Now()); }
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock, for production wiring.
std::shared_ptr<const Clock> RealClock();

// A clock that only moves when told to; safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : nowMs_(UnixMilli(start)) {}
  explicit ManualClock(std::int64_t startUnixMilli = 1'700'000'000'000) : nowMs_(startUnixMilli) {}
  TimePoint Now() const override { return FromUnixMilli(nowMs_.load()); }
  void Set(TimePoint t) { nowMs_.store(UnixMilli(t)); }
  void Advance(std::chrono::milliseconds d) { nowMs_.fetch_add(d.count()); }

 private:
  std::atomic<std::int64_t> nowMs_;
};

}  // namespace kestrava::common
