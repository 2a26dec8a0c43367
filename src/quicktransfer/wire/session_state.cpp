// The texts of receiver session states, both ways.
#include "quicktransfer/wire/session_state.hpp"

#include <utility>

namespace kestrava::quicktransfer {
namespace {

constexpr std::pair<SessionState, std::string_view> kStateTexts[] = {
    {SessionState::kAwaitingOffer, "AWAITING_OFFER"},
    {SessionState::kAwaitingApproval, "AWAITING_APPROVAL"},
    {SessionState::kApproved, "APPROVED"},
    {SessionState::kRejected, "REJECTED"},
    {SessionState::kCancelled, "CANCELLED"},
    {SessionState::kClosed, "CLOSED"},
    {SessionState::kExpired, "EXPIRED"},
    {SessionState::kCompleted, "COMPLETED"},
    {SessionState::kDeclined, "DECLINED"},
};

}  // namespace

std::string_view SessionStateText(SessionState state) {
  for (const auto& [s, text] : kStateTexts)
    if (s == state) return text;
  return {};
}

std::optional<SessionState> SessionStateFromText(std::string_view text) {
  for (const auto& [s, t] : kStateTexts)
    if (t == text) return s;
  return std::nullopt;
}

}  // namespace kestrava::quicktransfer
