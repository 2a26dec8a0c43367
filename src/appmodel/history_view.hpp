// What the history screen computes from the store's records: search matching, sorting, the
// state pill, the paths a row reveals, and the list the screen shows for its view, filter,
// sort and query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quicktransfer/history/history_record.hpp"

namespace kestrava::appmodel {

namespace qt = quicktransfer;

struct QueryMatch {
  bool matches = false;
  bool autoExpand = false;  // the match is an item of a multi-item record: show its items
  bool operator==(const QueryMatch&) const = default;
};

// The lower-cased texts of a record that search and the name sort compare.
struct HistorySearchText {
  std::string peer;
  std::vector<std::string> items;  // the items' names, in order
  std::string primary;             // the record's primary name
  bool operator==(const HistorySearchText&) const = default;
};
HistorySearchText historySearchText(const qt::HistoryRecord& record);

// One side of the store (the list or the trash) with each record's search texts, made once when
// the store is read, so that a keystroke or a sort change only compares.
struct HistoryIndex {
  std::vector<qt::HistoryRecord> records;
  std::vector<HistorySearchText> texts;  // texts[i] belongs to records[i]
};
HistoryIndex indexHistory(std::vector<qt::HistoryRecord> records);

// An empty (or blank) query matches everything. Otherwise, in lower case as substrings: the peer
// name matches without expanding; else the first item whose name holds the query matches, and
// expands the record when it has more than one item.
QueryMatch historyRecordMatchesQuery(std::string_view query, const qt::HistoryRecord& record);
// The same over texts already lower-cased, with the query trimmed and lower-cased.
QueryMatch historyTextMatchesQuery(std::string_view loweredQuery, const HistorySearchText& text);

enum class HistorySort { kNewest = 0, kOldest = 1, kLargest = 2, kName = 3 };
inline constexpr int kHistorySortCount = 4;
// The sort selector's index as a sort; indexes out of range fall back to newest.
HistorySort historySortFromIndex(int index);

// A stable sort; equal keys by record id ascending. "Time" is the trash time in the trash and
// the update time in the list.
void sortHistoryRecords(std::vector<qt::HistoryRecord>& records, int sortIndex, bool inTrash);

// The status pill's tones, as the kit's StatusPill takes them.
inline constexpr int kToneMuted = 0;
inline constexpr int kToneAccent = 1;
inline constexpr int kToneSuccess = 3;
inline constexpr int kToneWarning = 4;
inline constexpr int kToneDanger = 5;

struct StateBadge {
  int tone = kToneMuted;
  std::string label;
  bool operator==(const StateBadge&) const = default;
};
// The state pill of a record in the given interface language; states without a label of their
// own show as the history writes them, an unknown one as `unknownText` (the record's own text).
StateBadge historyStateBadge(std::string_view locale, qt::HistoryState state,
                             std::string_view unknownText = {});

// Whether a record offers to send it again from where its receiver kept the bytes: an outbound
// transfer that was interrupted and is still resumable at `nowMilli` (Unix milliseconds), and is
// not in the trash. Received transfers are resumed by their sender, never from here.
bool historyRecordResumable(const qt::HistoryRecord& record, std::int64_t nowMilli, bool inTrash);

// The path an item's reveal and open use: nothing for a text; its saved path when it has one
// (not checked); for a received item without one, the receive folder joined with its name when
// something is there; else nothing. Touches the disk.
std::string resolveHistoryItemPath(const qt::HistoryRecord& record, const qt::HistoryItem& item,
                                   const std::filesystem::path& receiveDir);
// Whether a finished, untrashed, received record still has a file on disk. Touches the disk.
bool recordHasLiveReceivedFiles(const qt::HistoryRecord& record, const std::filesystem::path& receiveDir);
// The first resolvable path over the record's items in order: what the row reveals and opens.
std::string historyRowPath(const qt::HistoryRecord& record, const std::filesystem::path& receiveDir);

// What the screen asks for.
struct HistoryQuery {
  int view = 0;    // 0 = transfer list, 1 = trash
  int filter = 0;  // list only: 0 = all, 1 = received, 2 = sent
  int sort = 0;
  std::string query;  // trimmed here
};

struct HistoryList {
  std::vector<const qt::HistoryRecord*> records;  // kept and sorted; they point into the indexes given
  std::set<std::string> autoExpanded;      // ids expanded by the search
  int listCount = 0;                       // before filter and search
  int trashCount = 0;
  bool hasFinished = false;  // some listed record is finished (before filter and search)
};

// The records the screen shows, from the store's listed and trashed records.
HistoryList buildHistoryList(const HistoryIndex& listed, const HistoryIndex& trashed, const HistoryQuery& q);

// Lower case by Unicode rules (root locale), as search and name sorting compare.
std::string lowerText(std::string_view s);

}  // namespace kestrava::appmodel
