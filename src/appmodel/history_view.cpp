// History search, sorting, state pill, reveal paths and the shown list.
#include "appmodel/history_view.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

#include "common/strings.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::appmodel {

namespace fs = std::filesystem;

// Turns stored history records into the list a user sees: searched, filtered, sorted, badged and
// linked to files on disk. indexHistory lower-cases the names once, keeping texts[i] beside
// records[i], and buildHistoryList matches a query against those texts, sorts positions and
// returns pointers into the index. That index must therefore outlive the list and stay unchanged
// meanwhile. Queries and names go through the same lower-casing, without which matches would be
// missed. Paths are worked out separately, from an item's saved path or else its name in the
// receive folder.
std::string lowerText(std::string_view s) {
  bool ascii = true;
  // The cast matters where char is signed: byte 0xC3 would read as -61 and pass for ASCII.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return common::ToLowerASCII(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // would turn "I" into a dotless letter and break matches.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Each item gets a text, even for an empty name, so items keeps the length and order of
// record.Items.
HistorySearchText historySearchText(const qt::HistoryRecord& record) {
  HistorySearchText t;
  t.peer = lowerText(record.PeerName);
  t.items.reserve(record.Items.size());
  for (const qt::HistoryItem& item : record.Items) t.items.push_back(lowerText(item.Name));
  // PrimaryName: the first item's name, else the peer's.
  t.primary = !t.items.empty() && !record.Items.front().Name.empty() ? t.items.front() : t.peer;
  return t;
}

HistoryIndex indexHistory(std::vector<qt::HistoryRecord> records) {
  HistoryIndex index;
  index.texts.reserve(records.size());
  // The texts are built before the move below, which leaves the parameter without its records.
  for (const qt::HistoryRecord& r : records) index.texts.push_back(historySearchText(r));
  index.records = std::move(records);
  return index;
}

// The query must already be trimmed and lower-cased. The peer is tried first, and a row asks to be
// expanded only when an item matched and there are several: for peer "pixel" with items "a.txt"
// and "b.png", "pix" gives {true, false} and "b.p" gives {true, true}.
QueryMatch historyTextMatchesQuery(std::string_view loweredQuery, const HistorySearchText& text) {
  if (loweredQuery.empty()) return {true, false};
  if (text.peer.find(loweredQuery) != std::string::npos) return {true, false};
  for (const std::string& item : text.items)
    if (item.find(loweredQuery) != std::string::npos) return {true, text.items.size() > 1};
  return {false, false};
}

// Prepares the query and the record's texts on each call, which suits a single check;
// buildHistoryList reuses the index instead.
QueryMatch historyRecordMatchesQuery(std::string_view query, const qt::HistoryRecord& record) {
  return historyTextMatchesQuery(lowerText(common::TrimSpace(query)), historySearchText(record));
}

HistorySort historySortFromIndex(int index) {
  // The range is checked before the cast, so -1 or a number past the last sort means newest first.
  if (index < 0 || index >= kHistorySortCount) return HistorySort::kNewest;
  return static_cast<HistorySort>(index);
}

namespace {

// Orders positions into `records` (stable; equal keys by record id). The name sort compares the
// lower-cased primary names that `texts` holds.
void sortPositions(std::vector<std::size_t>& positions, const std::vector<qt::HistoryRecord>& records,
                   const std::vector<HistorySearchText>& texts, int sortIndex, bool inTrash) {
  const HistorySort sort = historySortFromIndex(sortIndex);
  // In the trash, newest and oldest go by when a record was trashed, not by its last update.
  auto time = [inTrash](const qt::HistoryRecord& r) { return inTrash ? r.TrashedAtMilli : r.UpdatedAtMilli; };
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t ia, std::size_t ib) {
    const qt::HistoryRecord& a = records[ia];
    const qt::HistoryRecord& b = records[ib];
    switch (sort) {
      case HistorySort::kNewest:
        if (time(a) != time(b)) return time(a) > time(b);
        break;
      case HistorySort::kOldest:
        if (time(a) != time(b)) return time(a) < time(b);
        break;
      case HistorySort::kLargest:
        if (a.TotalBytes != b.TotalBytes) return a.TotalBytes > b.TotalBytes;
        break;
      case HistorySort::kName:
        // A plain byte comparison of lower-cased UTF-8, not a language's own collation: "z" sorts
        // before "é".
        if (texts[ia].primary != texts[ib].primary) return texts[ia].primary < texts[ib].primary;
        break;
    }
    // Ties go by ascending ID under every sort, the descending ones too, so equal records do not
    // change places with the order they were loaded in.
    return a.ID < b.ID;
  });
}

}  // namespace

void sortHistoryRecords(std::vector<qt::HistoryRecord>& records, int sortIndex, bool inTrash) {
  // indexHistory takes its argument by value, so this works on a copy. The sort reads that copy,
  // which leaves the originals free to be moved out below; each position occurs once, so no record
  // is moved twice.
  const HistoryIndex index = indexHistory(records);
  std::vector<std::size_t> positions(records.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  sortPositions(positions, index.records, index.texts, sortIndex, inTrash);
  std::vector<qt::HistoryRecord> sorted;
  sorted.reserve(records.size());
  for (std::size_t i : positions) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

StateBadge historyStateBadge(std::string_view locale, qt::HistoryState state,
                             std::string_view unknownText) {
  struct Entry {
    qt::HistoryState state;
    std::string_view key;
    int tone;
  };
  static constexpr Entry kBadges[] = {
      {qt::HistoryState::kWaiting, "historyStateWaiting", kToneAccent},
      {qt::HistoryState::kRunning, "historyStateRunning", kToneAccent},
      {qt::HistoryState::kCompleted, "historyStateCompleted", kToneSuccess},
      {qt::HistoryState::kInterrupted, "historyStateInterrupted", kToneWarning},
      {qt::HistoryState::kFailed, "historyStateFailed", kToneDanger},
      {qt::HistoryState::kRejected, "historyStateRejected", kToneDanger},
  };
  for (const Entry& e : kBadges)
    if (e.state == state) return {e.tone, locales::FormatMessage(locale, e.key)};
  // kUnknown takes the caller's wording. A state that is neither in the table nor kUnknown shows
  // HistoryStateText as it is, without going through the catalogue.
  if (state == qt::HistoryState::kUnknown) return {kToneMuted, std::string(unknownText)};
  return {kToneMuted, std::string(qt::HistoryStateText(state))};
}

namespace {

bool existsNoThrow(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // Errors come back through ec and read as absent.
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// A stored item name is one path component; anything else must not lead out of the folder.
bool isPlainName(std::string_view name) {
  // Both separators are refused on every platform: "report.pdf" passes, "../x" and "a\\b" do not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

}  // namespace

bool historyRecordResumable(const qt::HistoryRecord& record, std::int64_t nowMilli, bool inTrash) {
  // The caller's view and the record's own trash time are both checked, so either one is enough to
  // rule out resuming.
  return record.Outbound && !inTrash && record.TrashedAtMilli <= 0 && record.Resumable(nowMilli);
}

std::string resolveHistoryItemPath(const qt::HistoryRecord& record, const qt::HistoryItem& item,
                                   const fs::path& receiveDir) {
  if (item.Kind == qt::ItemKind::kText) return {};
  // A recorded path is returned without looking at the disk, so the file may since have been moved
  // or deleted.
  if (!item.SavedPath.empty()) return item.SavedPath;
  // The guess by name applies only to received items. The name check must precede the join,
  // because joining an absolute name would discard receiveDir altogether.
  if (record.Outbound || !isPlainName(item.Name) || receiveDir.empty()) return {};
  const fs::path candidate = receiveDir / fs::path(item.Name);
  return existsNoThrow(candidate) ? candidate.string() : std::string();
}

bool recordHasLiveReceivedFiles(const qt::HistoryRecord& record, const fs::path& receiveDir) {
  // Sent, trashed and still active records never count, whatever is on disk.
  if (record.Outbound || record.TrashedAtMilli > 0 || qt::Active(record.State)) return false;
  for (const qt::HistoryItem& item : record.Items) {
    const std::string p = resolveHistoryItemPath(record, item, receiveDir);
    // The existence test is needed here because a saved path comes back unchecked.
    if (!p.empty() && existsNoThrow(fs::path(p))) return true;
  }
  return false;
}

// Gives the first item path that resolves, in item order. It may name a file that no longer
// exists, and is empty when no item has one.
std::string historyRowPath(const qt::HistoryRecord& record, const fs::path& receiveDir) {
  for (const qt::HistoryItem& item : record.Items) {
    std::string p = resolveHistoryItemPath(record, item, receiveDir);
    if (!p.empty()) return p;
  }
  return {};
}

HistoryList buildHistoryList(const HistoryIndex& listed, const HistoryIndex& trashed, const HistoryQuery& q) {
  HistoryList out;
  // Counts and hasFinished come from the full lists, so a search or filter does not change them.
  out.listCount = static_cast<int>(listed.records.size());
  out.trashCount = static_cast<int>(trashed.records.size());
  out.hasFinished = std::any_of(listed.records.begin(), listed.records.end(),
                                [](const qt::HistoryRecord& r) { return !qt::Active(r.State); });
  const bool inTrash = q.view == 1;
  const HistoryIndex& side = inTrash ? trashed : listed;
  const std::string query = lowerText(common::TrimSpace(q.query));
  // Positions, not copies: a keystroke or a sort change over thousands of records must stay
  // well within a frame.
  std::vector<std::size_t> kept;
  kept.reserve(side.records.size());
  for (std::size_t i = 0; i < side.records.size(); ++i) {
    const qt::HistoryRecord& r = side.records[i];
    // Filter 1 keeps received records and 2 keeps sent ones; other values keep both. The trash
    // ignores the filter.
    if (!inTrash && q.filter == 1 && r.Outbound) continue;
    if (!inTrash && q.filter == 2 && !r.Outbound) continue;
    const QueryMatch m = historyTextMatchesQuery(query, side.texts[i]);
    if (!m.matches) continue;
    if (m.autoExpand) out.autoExpanded.insert(r.ID);
    kept.push_back(i);
  }
  // Sorting after filtering means only the kept positions are compared.
  sortPositions(kept, side.records, side.texts, q.sort, inTrash);
  out.records.reserve(kept.size());
  for (std::size_t i : kept) out.records.push_back(&side.records[i]);
  return out;
}

}  // namespace kestrava::appmodel
