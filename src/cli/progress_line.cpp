// Drawing of the terminal progress line.
#include "cli/progress_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "appmodel/transfer_rate.hpp"
#include "common/format_bytes.hpp"

namespace kestrava::cli {

namespace {

constexpr int kBarWidth = 30;
// Progress arrives far more often than a terminal is worth redrawing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

void ProgressLine::update(std::int64_t done, std::int64_t total, double bytesPerSec) {
  if (!enabled_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The last step is always drawn, so a finished transfer never shows less than it did.
  if (drawn_ && now - last_ < kRedrawEvery && done < total) return;
  last_ = now;
  const double frac = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
  const int filled = static_cast<int>(frac * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  std::string left = "--";
  if (const auto secs = appmodel::TimeLeftAt(total - done, bytesPerSec)) {
    left = fmt::format("{}:{:02}", secs->count() / 60, secs->count() % 60);
  }
  err_ << "\r\033[K[" << bar << "] " << static_cast<int>(frac * 100) << "% "
       << common::FormatBytes(done) << " / " << common::FormatBytes(total) << "  "
       << common::FormatBytes(bytesPerSec > 0 ? static_cast<std::int64_t>(bytesPerSec) : 0) << "/s  " << left << " left"
       << std::flush;
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  err_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace kestrava::cli
