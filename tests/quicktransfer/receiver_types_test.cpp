// The texts of the receiver's conflict decisions, both ways.
#include "quicktransfer/receiver_types.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrava::quicktransfer {
namespace {

// Each text must survive the round trip unchanged, so a decision added to the enum needs a row
// here too.
TEST(ConflictDecision, TextsConvertBothWaysAndOtherTextsNameNone) {
  const std::pair<ConflictDecision, std::string_view> table[] = {
      {ConflictDecision::kKeepBoth, "KEEP_BOTH"},
      {ConflictDecision::kReplace, "REPLACE"},
      {ConflictDecision::kCancel, "CANCEL"},
  };
  for (const auto& [decision, text] : table) {
    EXPECT_EQ(ConflictDecisionText(decision), text);
    EXPECT_EQ(ConflictDecisionFromText(text), decision) << text;
  }
  // Matching is exact, with no trimming or case folding: "REPLACE " with its trailing space names
  // no decision, nor does "keep_both".
  for (std::string_view other : {"", "KEEP BOTH", "keep_both", "REPLACE ", "DECLINE"}) {
    EXPECT_EQ(ConflictDecisionFromText(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
