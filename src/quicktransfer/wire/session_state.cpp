// The texts of receiver session states, both ways.
#include "quicktransfer/wire/session_state.hpp"

#include "common/enum_texts.hpp"

namespace kestrava::quicktransfer {
namespace {

// Both lookups read this one table, so a new state needs a row here to gain a text and to be
// recognised. Peers compare these spellings.
constexpr common::EnumText<SessionState> kStateTexts[] = {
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

std::string_view SessionStateText(SessionState state) { return common::TextOf(kStateTexts, state); }

// The optional keeps an unlisted text apart from kAwaitingOffer, whose value is zero.
std::optional<SessionState> SessionStateFromText(std::string_view text) {
  return common::ValueOf(kStateTexts, text);
}

}  // namespace kestrava::quicktransfer
