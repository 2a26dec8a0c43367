// The texts of the receiver's conflict decisions.
#include "quicktransfer/receiver_types.hpp"

#include <utility>

namespace kestrava::quicktransfer {
namespace {

constexpr std::pair<ConflictDecision, std::string_view> kDecisionTexts[] = {
    {ConflictDecision::kKeepBoth, "KEEP_BOTH"},
    {ConflictDecision::kReplace, "REPLACE"},
    {ConflictDecision::kCancel, "CANCEL"},
};

}  // namespace

std::string_view ConflictDecisionText(ConflictDecision decision) {
  for (const auto& [d, text] : kDecisionTexts)
    if (d == decision) return text;
  return {};
}

std::optional<ConflictDecision> ConflictDecisionFromText(std::string_view text) {
  for (const auto& [d, t] : kDecisionTexts)
    if (t == text) return d;
  return std::nullopt;
}

}  // namespace kestrava::quicktransfer
