// What an offer's sheet shows and decides, from the offer and the user's choices: the item rows
// it lists, which pills and controls appear, and what the primary button does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quicktransfer/receiver_types.hpp"

namespace kestrava::appmodel {

namespace qt = quicktransfer;

// The sheet lists this many items; the rest are summed up in one line.
inline constexpr std::size_t kOfferRowsShown = 5;

struct OfferItemRow {
  qt::ItemKind kind = qt::ItemKind::kUnknown;  // a file, folder or text
  std::string name;  // the item's name; empty for a text, whose row shows the word for text
  std::int64_t sizeBytes = 0;
  bool operator==(const OfferItemRow&) const = default;
};

struct OfferItemList {
  std::vector<OfferItemRow> rows;  // at most kOfferRowsShown
  std::size_t moreCount = 0;       // items beyond the rows; 0 shows no extra line
  std::size_t itemCount = 0;
};

OfferItemList OfferItems(const qt::Manifest& manifest);

// The primary button: the decision it hands to the receiver and the catalogue key of its label.
struct AcceptAction {
  qt::ConflictDecision decision;
  std::string_view labelKey;  // "btnAccept" or "conflictReplace"
  bool operator==(const AcceptAction&) const = default;
};

// Replace only when names conflict, every conflict can be replaced and the user chose it.
AcceptAction AcceptActionFor(bool hasConflicts, bool canReplaceAll, qt::ConflictDecision choice);
// The mint "Keep Both" pill: shown unless the user chose to replace conflicting names.
bool ShowsKeepBothPill(bool hasConflicts, qt::ConflictDecision choice);
// Which conflict control the sheet shows.
enum class ConflictControl { kNone, kSegmented, kFoldersPreservedNote };
ConflictControl ConflictControlFor(bool hasConflicts, bool canReplaceAll);
// The trust check box: only for a sender whose proof verified and who is not trusted yet.
bool ShowsTrustCheckbox(std::string_view senderCertSha256, bool senderTrusted);
// Whether accepting also trusts the sender: the box was ticked and the sender has an identity.
bool TrustsOnAccept(bool boxTicked, std::string_view senderCertSha256);
// "Continues at 42% of the size" in `locale` for an offer that continues from bytes this receiver
// kept; empty for a fresh one.
std::string OfferResumeLine(std::string_view locale, const qt::PendingOffer& offer);

}  // namespace kestrava::appmodel
