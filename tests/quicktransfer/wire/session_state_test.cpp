// The texts of receiver session states, both ways.
#include "quicktransfer/wire/session_state.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrava::quicktransfer {
namespace {

TEST(SessionState, TextsConvertBothWaysAndOtherTextsNameNone) {
  // The table is written out by hand, so a new state is not checked here until it gets a row of
  // its own.
  const std::pair<SessionState, std::string_view> table[] = {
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
  for (const auto& [state, text] : table) {
    EXPECT_EQ(SessionStateText(state), text);
    EXPECT_EQ(SessionStateFromText(text), state) << text;
  }
  // Reading is exact: no case folding, no trimming and no matching by prefix, so "AWAITING" names
  // no state although two texts begin with it, and "APPROVED " fails on its trailing blank.
  for (std::string_view other : {"", "approved", "AWAITING", "APPROVED ", "CLOSED\"x", "WAITING"}) {
    EXPECT_EQ(SessionStateFromText(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
