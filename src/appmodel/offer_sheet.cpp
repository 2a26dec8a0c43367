// The offer sheet's rules.
#include "appmodel/offer_sheet.hpp"

#include <span>

#include "appmodel/transfer_stage.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::appmodel {

// The file rows, the summed-up remainder and the total all derive from one span. Seven items give
// five rows, moreCount 2 and itemCount 7; exactly five give moreCount 0, so no extra line shows.
OfferItemList OfferItems(const qt::Manifest& manifest) {
  const std::span<const qt::Manifest> items = qt::ItemsOf(manifest);
  OfferItemList list;
  list.itemCount = items.size();
  for (std::size_t i = 0; i < items.size() && i < kOfferRowsShown; ++i) {
    const qt::Manifest& item = items[i];
    const bool text = item.Kind == qt::ItemKind::kText;
    list.rows.push_back({item.Kind, text ? std::string() : item.Name, item.SizeBytes});
  }
  // Both sizes are unsigned, so the subtraction runs only when the difference is positive; 3 - 5
  // would wrap to a huge count.
  list.moreCount = items.size() > kOfferRowsShown ? items.size() - kOfferRowsShown : 0;
  return list;
}

AcceptAction AcceptActionFor(bool hasConflicts, bool canReplaceAll, qt::ConflictDecision choice) {
  // All three conditions must hold, so a kReplace choice that no longer fits the offer falls back
  // to keep both.
  if (hasConflicts && canReplaceAll && choice == qt::ConflictDecision::kReplace)
    return {qt::ConflictDecision::kReplace, "conflictReplace"};
  return {qt::ConflictDecision::kKeepBoth, "btnAccept"};
}

bool ShowsKeepBothPill(bool hasConflicts, qt::ConflictDecision choice) {
  return !hasConflicts || choice != qt::ConflictDecision::kReplace;
}

ConflictControl ConflictControlFor(bool hasConflicts, bool canReplaceAll) {
  if (!hasConflicts) return ConflictControl::kNone;
  return canReplaceAll ? ConflictControl::kSegmented : ConflictControl::kFoldersPreservedNote;
}

bool ShowsTrustCheckbox(std::string_view senderCertSha256, bool senderTrusted) {
  return !senderCertSha256.empty() && !senderTrusted;
}

bool TrustsOnAccept(bool boxTicked, std::string_view senderCertSha256) {
  return boxTicked && !senderCertSha256.empty();
}

std::string OfferResumeLine(std::string_view locale, const qt::PendingOffer& offer) {
  // An offset of 0 marks a fresh offer, and a size of 0 leaves nothing to take a percentage of.
  if (offer.ResumeOffset <= 0 || offer.Manifest.SizeBytes <= 0) return {};
  // This string must outlive the call below, which receives only a view of it.
  const std::string percent = PercentText(OffsetPercent(offer.ResumeOffset, offer.Manifest.SizeBytes));
  return locales::FormatMessage(locale, "incomingResumesAt", {{"percent", std::string_view(percent)}});
}

}  // namespace kestrava::appmodel
