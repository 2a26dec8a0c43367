// The one-line progress bar send and receive draw on a terminal's error stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kestrava::cli {

// Redraws one line in place: bar, percentage, bytes so far and in all, speed and time left. A
// disabled line draws nothing, so callers need not ask whether there is a terminal. Lines that go
// to the same terminal must clear it first, or they would be written into the bar.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { clear(); }

  bool enabled() const { return enabled_; }
  // `bytesPerSec` of 0 or less: the time left is not known yet.
  void update(std::int64_t done, std::int64_t total, double bytesPerSec);
  void clear();

 private:
  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kestrava::cli
