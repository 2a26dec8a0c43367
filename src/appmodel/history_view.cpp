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

std::string lowerText(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return common::ToLowerASCII(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

QueryMatch historyRecordMatchesQuery(std::string_view query, const qt::HistoryRecord& record) {
  const std::string_view trimmed = common::TrimSpace(query);
  if (trimmed.empty()) return {true, false};
  const std::string q = lowerText(trimmed);
  if (lowerText(record.PeerName).find(q) != std::string::npos) return {true, false};
  for (const qt::HistoryItem& item : record.Items)
    if (lowerText(item.Name).find(q) != std::string::npos) return {true, record.Items.size() > 1};
  return {false, false};
}

HistorySort historySortFromIndex(int index) {
  if (index < 0 || index >= kHistorySortCount) return HistorySort::kNewest;
  return static_cast<HistorySort>(index);
}

void sortHistoryRecords(std::vector<qt::HistoryRecord>& records, int sortIndex, bool inTrash) {
  const HistorySort sort = historySortFromIndex(sortIndex);
  auto time = [inTrash](const qt::HistoryRecord& r) { return inTrash ? r.TrashedAtMilli : r.UpdatedAtMilli; };
  if (sort == HistorySort::kName) {
    // Lower-casing is the costly part: once per record, not once per comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(lowerText(records[i].PrimaryName()), i);
    std::stable_sort(keys.begin(), keys.end(), [&records](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return records[a.second].ID < records[b.second].ID;
    });
    std::vector<qt::HistoryRecord> sorted;
    sorted.reserve(records.size());
    for (const auto& k : keys) sorted.push_back(std::move(records[k.second]));
    records = std::move(sorted);
    return;
  }
  std::stable_sort(records.begin(), records.end(), [&](const qt::HistoryRecord& a, const qt::HistoryRecord& b) {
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
      case HistorySort::kName: break;
    }
    return a.ID < b.ID;
  });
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
  if (state == qt::HistoryState::kUnknown) return {kToneMuted, std::string(unknownText)};
  return {kToneMuted, std::string(qt::HistoryStateText(state))};
}

namespace {

bool existsNoThrow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// A stored item name is one path component; anything else must not lead out of the folder.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

}  // namespace

std::string resolveHistoryItemPath(const qt::HistoryRecord& record, const qt::HistoryItem& item,
                                   const fs::path& receiveDir) {
  if (item.Kind == qt::ItemKind::kText) return {};
  if (!item.SavedPath.empty()) return item.SavedPath;
  if (record.Outbound || !isPlainName(item.Name) || receiveDir.empty()) return {};
  const fs::path candidate = receiveDir / fs::path(item.Name);
  return existsNoThrow(candidate) ? candidate.string() : std::string();
}

bool recordHasLiveReceivedFiles(const qt::HistoryRecord& record, const fs::path& receiveDir) {
  if (record.Outbound || record.TrashedAtMilli > 0 || qt::Active(record.State)) return false;
  for (const qt::HistoryItem& item : record.Items) {
    const std::string p = resolveHistoryItemPath(record, item, receiveDir);
    if (!p.empty() && existsNoThrow(fs::path(p))) return true;
  }
  return false;
}

std::string historyRowPath(const qt::HistoryRecord& record, const fs::path& receiveDir) {
  for (const qt::HistoryItem& item : record.Items) {
    std::string p = resolveHistoryItemPath(record, item, receiveDir);
    if (!p.empty()) return p;
  }
  return {};
}

HistoryList buildHistoryList(const std::vector<qt::HistoryRecord>& listed,
                             const std::vector<qt::HistoryRecord>& trashed, const HistoryQuery& q) {
  HistoryList out;
  out.listCount = static_cast<int>(listed.size());
  out.trashCount = static_cast<int>(trashed.size());
  out.hasFinished = std::any_of(listed.begin(), listed.end(),
                                [](const qt::HistoryRecord& r) { return !qt::Active(r.State); });
  const bool inTrash = q.view == 1;
  const std::string query(common::TrimSpace(q.query));
  for (const qt::HistoryRecord& r : inTrash ? trashed : listed) {
    if (!inTrash && q.filter == 1 && r.Outbound) continue;
    if (!inTrash && q.filter == 2 && !r.Outbound) continue;
    const QueryMatch m = historyRecordMatchesQuery(query, r);
    if (!m.matches) continue;
    if (m.autoExpand) out.autoExpanded.insert(r.ID);
    out.records.push_back(r);
  }
  sortHistoryRecords(out.records, q.sort, inTrash);
  return out;
}

}  // namespace kestrava::appmodel
