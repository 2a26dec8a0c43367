// The texts of the receiver's conflict decisions.
#include "quicktransfer/receiver_types.hpp"

#include "common/enum_texts.hpp"

namespace kestrava::quicktransfer {
namespace {

// Both directions of the conversion read this one table, so a decision and its text cannot drift
// apart. A new decision needs a row here to have a text and be found by it.
constexpr common::EnumText<ConflictDecision> kDecisionTexts[] = {
    {ConflictDecision::kKeepBoth, "KEEP_BOTH"},
    {ConflictDecision::kReplace, "REPLACE"},
    {ConflictDecision::kCancel, "CANCEL"},
};

}  // namespace

std::string_view ConflictDecisionText(ConflictDecision decision) {
  return common::TextOf(kDecisionTexts, decision);
}

std::optional<ConflictDecision> ConflictDecisionFromText(std::string_view text) {
  return common::ValueOf(kDecisionTexts, text);
}

}  // namespace kestrava::quicktransfer
