// Where a receiver's session for one offer stands, and the texts that name it in the "state" of
// the control channel's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrava::quicktransfer {

enum class SessionState : std::uint8_t {
  kAwaitingOffer,
  kAwaitingApproval,
  kApproved,
  kRejected,
  kCancelled,
  kClosed,
  kExpired,
  kCompleted,
  // Never sent by this receiver; a sender still reads it as a refusal.
  kDeclined,
};

// "AWAITING_OFFER", "AWAITING_APPROVAL", "APPROVED", "REJECTED", "CANCELLED", "CLOSED",
// "EXPIRED", "COMPLETED", "DECLINED".
std::string_view SessionStateText(SessionState state);
// The state a text names; nothing for any other text.
std::optional<SessionState> SessionStateFromText(std::string_view text);

}  // namespace kestrava::quicktransfer
