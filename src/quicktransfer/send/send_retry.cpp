// The retry policy, and the loop of attempts that carries it out for one send.
#include "quicktransfer/send/send_retry.hpp"

#include <algorithm>

#include "quicktransfer/send/send_internal.hpp"

namespace kestrava::quicktransfer {
namespace {

// The receiver's close for a policy violation: it refused this stream on purpose.
constexpr std::uint16_t kClosePolicy = 1008;
constexpr int kDoublingSteps = 6;  // 1 s doubled up to 32 s
constexpr std::chrono::seconds kLaterStep{30};

using hs = HistoryState;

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

common::Status runAttempts(sendRun& run, std::string_view senderName, TargetEndpoint target,
                           const PinnedTLSConfig& tls, std::optional<WsConn>& control,
                           std::optional<WsConn>& data) {
  common::TimePoint brokeAt{};
  run.target = target;
  for (;;) {
    run.breakAt = BreakPoint::kOther;
    run.endWritten = false;
    run.streaming = false;
    run.ending.reset();
    const common::Status st = runAttempt(run, senderName, target, tls, control, data);
    if (st) return st;

    AttemptFailure failure;
    failure.point = run.breakAt;
    failure.attempt = run.attempt;
    failure.receiverResumes = run.receiverResumes;
    failure.invitation = !target.Invitation.empty();
    failure.cancelled = run.handleCancelled() || run.token.Fired();
    failure.endWritten = run.endWritten;
    if (data) {
      if (const auto close = data->PeerClose()) failure.peerCloseCode = close->code;
    }
    if (!Retryable(failure)) return run.giveUp(st.error());
    // A stream that got going again broke anew: its retries start over.
    if (run.attempt == 0 || run.streaming) {
      brokeAt = run.clock->Now();
      run.attempt = 0;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(run.clock->Now() - brokeAt);
    const std::optional<std::chrono::milliseconds> pause = RetryPause(run.attempt + 1, elapsed);
    if (!pause) return run.giveUp(st.error());

    // The record stays as the stream left it while the send retries.
    run.ending.reset();
    if (run.active) run.active->detachControl();
    closeConnections(control, data);
    ++run.attempt;
    if (run.hooks->reconnecting) run.hooks->reconnecting(run.attempt);
    if (run.token.WaitFor(*pause)) {
      if (run.handleCancelled()) return run.giveUp(run.cancelled(run.kept).error());
      const common::Error err = run.token.Err();
      return run.giveUp(run.fail(hs::kInterrupted, run.kept, err.Text(), err).error());
    }
    if (run.hooks->reresolve) {
      // Another certificate is another device, whatever it is called now.
      if (auto fresh = run.hooks->reresolve(run.token); fresh) {
        if (fresh->CertSHA256 != target.CertSHA256) return run.giveUp(st.error());
        target.Host = fresh->Host;
        target.Port = fresh->Port;
        run.target = target;
      }
    }
  }
}

}  // namespace kestrava::quicktransfer
