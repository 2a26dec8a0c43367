// The texts of a history row (title, kind, size · direction · date, days left) and the fixed
// texts of the delete-choice and empty-trash confirmations, chosen by the interface language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quicktransfer/history/history_record.hpp"

namespace kestrava::appmodel {

namespace qt = quicktransfer;

// A multi-item record reads "{name} ({count} items)"; otherwise the first item's name, or the
// peer's name when there is no item or it has no name.
std::string historyRowTitle(std::string_view locale, const qt::HistoryRecord& record);
// The kind badge: a folder for a multi-item record, else the first item's kind; a file when there
// is none or this version does not know it, as the badge draws any other kind.
qt::ItemKind historyRowKind(const qt::HistoryRecord& record);
// The time in the display language's short date and short time, in the given time zone (an
// ICU/Olson id; empty: this computer's).
std::string formatHistoryDate(std::int64_t unixMilli, std::string_view locale, std::string_view timeZone = {});
// "12.0 KiB · Received from Pixel · 12/16/26, 4:27 AM"; with `nowMilli` (Unix milliseconds),
// an interrupted transfer that can still be resumed then ends in " · Can be resumed".
std::string historyRowDetail(std::string_view locale, const qt::HistoryRecord& record,
                             std::string_view timeZone = {},
                             std::optional<std::int64_t> nowMilli = std::nullopt);
// "{days}d left" for a trashed record at `nowMilli`.
std::string historyTrashDaysLeft(std::string_view locale, const qt::HistoryRecord& record, std::int64_t nowMilli);

struct DeleteChoiceTexts {
  std::string_view title;
  std::string_view question;
  std::string_view recordOnly;
  std::string_view withFile;
  bool operator==(const DeleteChoiceTexts&) const = default;
};
// Fixed in the program: simplified Chinese, Hong Kong, other traditional Chinese, British and
// Australian English ("Bin"), and everything else.
DeleteChoiceTexts deleteChoiceTexts(std::string_view languageTag);
// "Permanently delete 3 item(s)? This cannot be undone." or its Chinese forms.
std::string emptyTrashBody(std::string_view languageTag, int count);

}  // namespace kestrava::appmodel
