// When a send that broke off tries again on its own, and how long it pauses first: pure
// decisions, which the send pipeline's loop of attempts (send_internal.hpp) carries out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrava::quicktransfer {

// Retries stop once this long has passed since the connection broke.
inline constexpr std::chrono::seconds kRetryWindow{120};

// Where an attempt broke off, as far as trying again is concerned.
enum class BreakPoint {
  kOther,          // a refusal, a protocol fault, a source change, a missing END_ACK: final
  kConnect,        // the control connection or its TLS handshake could not be made
  kControlLost,    // a request on the control channel failed without an answer
  kRateLimited,    // the hello was answered "RATE_LIMITED"
  kFileOpen,       // the data connection could not be opened
  kFileHandshake,  // the data handshake could not be written or got no reply
  kDataWrite,      // a DATA frame could not be written
  kAckRead,        // no acknowledgement arrived: a read error or its time-out
};

struct AttemptFailure {
  BreakPoint point = BreakPoint::kOther;
  int attempt = 0;               // 0: the first; 1 and up: retries
  bool receiverResumes = false;  // the receiver's hello answer said it keeps and resumes
  bool invitation = false;       // sent with a connection code's invitation
  bool cancelled = false;        // by the user or the caller
  bool endWritten = false;       // END went out (or was being written)
  std::uint16_t peerCloseCode = 0;  // the data channel's close code from the receiver; 0: none
};

// Whether the send tries again after this failure. Only a receiver that said it resumes is
// retried, never with an invitation; a break in the stream always qualifies, and once retrying,
// so does not reaching the receiver at all. A 1008 close is the receiver's deliberate refusal,
// and after END the receiver may have placed the items, so neither is retried.
bool Retryable(const AttemptFailure& failure);

// The pause before retry `attempt` (1, 2, ...), `elapsed` after the break: 1, 2, 4, 8, 16 and
// 32 s, then 30 s each, never reaching past the retry window; none once the window is over.
std::optional<std::chrono::milliseconds> RetryPause(int attempt,
                                                    std::chrono::milliseconds elapsed);

}  // namespace kestrava::quicktransfer
