#include "quicktransfer/send/send_retry.hpp"

#include <algorithm>

namespace kestrava::quicktransfer {
namespace {

// The receiver's close for a policy violation: it refused this stream on purpose.
constexpr std::uint16_t kClosePolicy = 1008;
constexpr int kDoublingSteps = 6;  // 1 s doubled up to 32 s
constexpr std::chrono::seconds kLaterStep{30};

}  // namespace

bool Retryable(const AttemptFailure& f) {
  if (!f.receiverResumes || f.invitation || f.cancelled || f.endWritten) return false;
  switch (f.point) {
    case BreakPoint::kDataWrite:
    case BreakPoint::kAckRead:
      return f.peerCloseCode != kClosePolicy;
    case BreakPoint::kConnect:
    case BreakPoint::kControlLost:
    case BreakPoint::kRateLimited:
    case BreakPoint::kFileOpen:
    case BreakPoint::kFileHandshake:
      // Before the stream these end a first attempt as they always did; once retrying they
      // are what a receiver that is restarting or still closing the old session looks like.
      return f.attempt >= 1 && f.peerCloseCode != kClosePolicy;
    case BreakPoint::kOther:
      return false;
  }
  return false;
}

std::optional<std::chrono::milliseconds> RetryPause(int attempt,
                                                    std::chrono::milliseconds elapsed) {
  using std::chrono::milliseconds;
  if (attempt < 1 || elapsed >= kRetryWindow) return std::nullopt;
  const milliseconds step = attempt <= kDoublingSteps
                                ? milliseconds(std::chrono::seconds(1)) * (1 << (attempt - 1))
                                : milliseconds(kLaterStep);
  return std::min(step, milliseconds(kRetryWindow) - elapsed);
}

}  // namespace kestrava::quicktransfer
