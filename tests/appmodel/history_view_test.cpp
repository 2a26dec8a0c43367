// History search with auto-expand, sorting with ties, the state pill, reveal paths and the list
// the screen shows.
#include "appmodel/history_view.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace kestrava::appmodel {
namespace {

namespace fs = std::filesystem;

using K = qt::ItemKind;

qt::HistoryItem Item(std::string name, K kind = K::kFile, std::string saved = {}) {
  qt::HistoryItem i;
  // Must come before name is moved into the item, since it reads the name.
  i.TransferID = "t-" + name;
  i.Kind = kind;
  i.Name = std::move(name);
  i.SavedPath = std::move(saved);
  return i;
}

// The defaults make a completed receive, so a record counts as finished unless the test gives
// another state.
qt::HistoryRecord Record(std::string id, std::string peer, std::vector<qt::HistoryItem> items,
                         std::int64_t updated = 0, std::int64_t bytes = 0, bool outbound = false,
                         qt::HistoryState state = qt::HistoryState::kCompleted) {
  qt::HistoryRecord r;
  r.ID = std::move(id);
  r.PeerName = std::move(peer);
  r.Items = std::move(items);
  r.UpdatedAtMilli = updated;
  r.TotalBytes = bytes;
  r.Outbound = outbound;
  r.State = state;
  return r;
}

TEST(HistoryView, SearchMatchesPeerOrFirstMatchingItemAndExpandsOnlyBatches) {
  const qt::HistoryRecord batch =
      Record("b", "Pixel 8", {Item("a.txt"), Item("b.txt"), Item("Report-Final.PDF"), Item("d"), Item("e")});
  const qt::HistoryRecord single = Record("s", "Laptop", {Item("Report.pdf")});
  const qt::HistoryRecord accented = Record("u", "Émile's Phone", {Item("ÉTÉ.jpg"), Item("x")});
  struct Row {
    const char* why;
    const qt::HistoryRecord& record;
    const char* query;
    // The first flag says whether the record matches, the second whether its row opens to show the
    // item that did.
    QueryMatch want;
  };
  const Row rows[] = {
      {"empty query matches everything without expanding", batch, "", {true, false}},
      {"a blank query is empty", batch, "  \t", {true, false}},
      {"peer name matches without expanding", batch, "pixel", {true, false}},
      {"peer match wins even when an item also matches", batch, "8", {true, false}},
      {"an item of a multi-item record expands it", batch, "final", {true, true}},
      {"the query is trimmed and compared in lower case", batch, "  REPORT-final ", {true, true}},
      {"an item of a one-item record does not expand", single, "report", {true, false}},
      {"no match", batch, "holiday", {false, false}},
      {"the state is not searched", single, "completed", {false, false}},
      {"Unicode case is folded for peers", accented, "émile", {true, false}},
      {"Unicode case is folded for items", accented, "été", {true, true}},
  };
  // The query comes first and the record second. For "report" the one-item record matches but
  // stays closed, while "final" opens the batch, where the matching item is the third of five.
  for (const Row& r : rows) EXPECT_EQ(historyRecordMatchesQuery(r.query, r.record), r.want) << r.why;
}

std::vector<std::string> Ids(const std::vector<qt::HistoryRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

// The list holds pointers and the sort works on records, so each needs its own way to the ids.
std::vector<std::string> Ids(const std::vector<const qt::HistoryRecord*>& records) {
  std::vector<std::string> ids;
  for (const auto* r : records) ids.push_back(r->ID);
  return ids;
}

TEST(HistoryView, SearchTextsAreLowerCasedOnceWithThePrimaryName) {
  struct Row {
    const char* why;
    qt::HistoryRecord record;
    HistorySearchText want;
  };
  // The expected values are the peer, the item names and the name that stands for the record, all
  // in lower case. An empty item name stays in the list, so texts and items keep the same
  // positions.
  const Row rows[] = {
      {"items in order, the first names the record", Record("a", "Pixel 8", {Item("B.txt"), Item("a.TXT")}),
       {"pixel 8", {"b.txt", "a.txt"}, "b.txt"}},
      {"no items: the peer names it", Record("b", "ZED", {}), {"zed", {}, "zed"}},
      {"a first item without a name: the peer names it", Record("c", "Tab", {Item(""), Item("X")}),
       {"tab", {"", "x"}, "tab"}},
      {"Unicode case is folded", Record("d", "Émile", {Item("ÉTÉ.jpg")}), {"émile", {"été.jpg"}, "été.jpg"}},
  };
  for (const Row& r : rows) EXPECT_EQ(historySearchText(r.record), r.want) << r.why;

  // Records and texts go together by position: texts[1] has to belong to records[1].
  const HistoryIndex index = indexHistory({rows[0].record, rows[1].record});
  ASSERT_EQ(index.texts.size(), 2u);
  EXPECT_EQ(index.records[1].ID, "b");
  EXPECT_EQ(index.texts[1], rows[1].want) << "each record keeps its own texts";
}

TEST(HistoryView, TheListPointsIntoTheIndexItWasBuiltFrom) {
  // Kept in a variable because the list points into it; the index must live for as long as the
  // list is read.
  const HistoryIndex listed = indexHistory({Record("1", "P", {Item("b")}, 1), Record("2", "P", {Item("a")}, 2)});
  // The query fields are the trash view, the direction, the sort and the search text. Sort 3 goes
  // by name, so "a", the second record, comes first.
  const HistoryList list = buildHistoryList(listed, {}, {0, 0, 3, ""});
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0], &listed.records[1]) << "sorted by name, not copied";
  EXPECT_EQ(list.records[1], &listed.records[0]);
}

TEST(HistoryView, EverySortOrdersTiesByID) {
  // Works on its own copy of the record and hands it back, so it can wrap Record() inside the
  // table below.
  auto trashedAt = [](qt::HistoryRecord r, std::int64_t at) {
    r.TrashedAtMilli = at;
    return r;
  };
  // Ids are out of order and each sort key has ties: c and d in update time, b and d in trash
  // time, a with d and b with c in bytes.
  const std::vector<qt::HistoryRecord> records = {
      trashedAt(Record("c", "P", {Item("beta")}, 200, 10), 900),
      trashedAt(Record("a", "P", {Item("Alpha")}, 300, 30), 100),
      trashedAt(Record("d", "P", {Item("alpha")}, 200, 30), 500),
      trashedAt(Record("b", "Zed", {}, 100, 10), 500),
  };
  struct Row {
    int sort;
    bool inTrash;
    std::vector<std::string> want;
  };
  // Ties go by ascending id in both directions, so sort 1 is not simply sort 0 reversed: c stays
  // before d in each.
  const Row rows[] = {
      {0, false, {"a", "c", "d", "b"}},  // update time descending; c and d tie at 200
      {1, false, {"b", "c", "d", "a"}},
      {2, false, {"a", "d", "b", "c"}},  // bytes descending; ties by id
      {3, false, {"a", "d", "c", "b"}},  // "alpha" twice (by id), "beta", peer name "zed"
      {0, true, {"c", "b", "d", "a"}},   // trash time, not update time
      {1, true, {"a", "b", "d", "c"}},
      {7, false, {"a", "c", "d", "b"}},  // out of range: newest
  };
  for (const Row& r : rows) {
    // The sort works in place, so each row takes a fresh copy of the records.
    std::vector<qt::HistoryRecord> v = records;
    sortHistoryRecords(v, r.sort, r.inTrash);
    EXPECT_EQ(Ids(v), r.want) << "sort " << r.sort << " trash " << r.inTrash;
    // Starting from the opposite order catches a sort that leaves ties as they came: d would then
    // end up before c.
    std::vector<qt::HistoryRecord> reversed(records.rbegin(), records.rend());
    sortHistoryRecords(reversed, r.sort, r.inTrash);
    EXPECT_EQ(Ids(reversed), r.want) << "input order must not matter, sort " << r.sort;
  }
}

TEST(HistoryView, StateBadgeTonesAndLabels) {
  struct Row {
    const char* locale;
    qt::HistoryState state;
    StateBadge want;
  };
  const Row rows[] = {
      {"en", qt::HistoryState::kWaiting, {kToneAccent, "WAITING"}},
      {"en", qt::HistoryState::kRunning, {kToneAccent, "IN PROGRESS"}},
      {"en", qt::HistoryState::kCompleted, {kToneSuccess, "COMPLETED"}},
      {"en", qt::HistoryState::kInterrupted, {kToneWarning, "INTERRUPTED"}},
      {"en", qt::HistoryState::kFailed, {kToneDanger, "FAILED"}},
      {"en", qt::HistoryState::kRejected, {kToneDanger, "DECLINED"}},
      {"en", qt::HistoryState::kCancelled, {kToneMuted, "CANCELLED"}},
      {"de", qt::HistoryState::kCancelled, {kToneMuted, "CANCELLED"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(historyStateBadge(r.locale, r.state), r.want) << qt::HistoryStateText(r.state);
  }
  // Only the difference from the English label is checked, so the translation can be reworded
  // without breaking the test; the tone must not depend on the language.
  const StateBadge translated = historyStateBadge("de", qt::HistoryState::kCompleted);
  EXPECT_NE(translated.label, "COMPLETED") << "the label is translated";
  EXPECT_EQ(translated.tone, kToneSuccess);
  // The third argument is the state's text as stored. It becomes the label when the state is
  // unknown, with the muted tone.
  EXPECT_EQ(historyStateBadge("en", qt::HistoryState::kUnknown, "PAUSED"),
            (StateBadge{kToneMuted, "PAUSED"}))
      << "a state this version does not know shows as the file has it";
}

TEST(HistoryView, OnlyInterruptedSendsStillKeptOfferResume) {
  using S = qt::HistoryState;
  const std::int64_t until = 1'800'000'000'000;
  struct Row {
    const char* why;
    bool outbound;
    S state;
    std::int64_t resumableUntil;
    std::int64_t now;
    // Whether the trash view is asking, while trashedAt belongs to the record itself. Either one
    // alone must rule out resuming, so each has its own row.
    bool inTrash;
    std::int64_t trashedAt;
    bool resumable;
  };
  // The time limit is exclusive: until - 1 can be resumed, until itself cannot. Rows that expect
  // false for another reason use until - 1, so that the time is not what rules them out.
  const std::vector<Row> rows = {
      {"an interrupted send before its time is up", true, S::kInterrupted, until, until - 1, false, 0, true},
      {"a day earlier", true, S::kInterrupted, until, until - 86'400'000, false, 0, true},
      {"exactly at its time", true, S::kInterrupted, until, until, false, 0, false},
      {"after its time", true, S::kInterrupted, until, until + 1, false, 0, false},
      {"interrupted without kept bytes", true, S::kInterrupted, 0, until, false, 0, false},
      {"a receive its sender may resume", false, S::kInterrupted, until, until - 1, false, 0, false},
      {"in the trash view", true, S::kInterrupted, until, until - 1, true, 0, false},
      {"trashed, whatever the view", true, S::kInterrupted, until, until - 1, false, until - 5, false},
      {"failed", true, S::kFailed, until, until - 1, false, 0, false},
      {"cancelled", true, S::kCancelled, until, until - 1, false, 0, false},
      {"completed", true, S::kCompleted, until, until - 1, false, 0, false},
      {"going on again", true, S::kRunning, until, until - 1, false, 0, false},
      {"a state this version does not know", true, S::kUnknown, until, until - 1, false, 0, false},
  };
  for (const Row& row : rows) {
    qt::HistoryRecord r = Record("r", "Pixel", {Item("a.bin")}, 0, 10, row.outbound, row.state);
    r.ResumableUntilMilli = row.resumableUntil;
    r.TrashedAtMilli = row.trashedAt;
    EXPECT_EQ(historyRecordResumable(r, row.now, row.inTrash), row.resumable) << row.why;
  }
}

TEST(HistoryView, ItemPathsAndLiveReceivedFiles) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp / "Downloads";
  fs::create_directories(dir);
  // The stream is a temporary that closes at the end of the statement, so the file is on disk
  // before any check looks for it.
  std::ofstream(dir / "here.txt") << "x";
  const std::string saved = (dir / "here.txt").string();
  // This file is never created; the path serves to tell a path that is only taken over from one
  // that is checked.
  const std::string gone = (dir / "gone.txt").string();

  const qt::HistoryRecord in = Record("r", "P", {Item("here.txt"), Item("gone.txt")});
  const qt::HistoryRecord out = Record("o", "P", {Item("here.txt")}, 0, 0, true);
  struct Row {
    const char* why;
    const qt::HistoryRecord& record;
    qt::HistoryItem item;
    std::string want;
  };
  // The last name does lead to the existing file once joined to the folder, so looking for the
  // file alone would accept it. The empty result shows that the name itself is refused.
  const Row rows[] = {
      {"a text never has a path", in, Item("Shared text", K::kText, saved), ""},
      {"a saved path is used without checking it", in, Item("gone.txt", K::kFile, gone), gone},
      {"a received name found in the receive folder", in, Item("here.txt"), saved},
      {"a received name not there", in, Item("gone.txt"), ""},
      {"an outbound item without saved path", out, Item("here.txt"), ""},
      {"a name that climbs out of the folder", in, Item("../Downloads/here.txt"), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(resolveHistoryItemPath(r.record, r.item, dir), r.want) << r.why;
  // The text has no path, so the row's path has to come from the second item.
  EXPECT_EQ(historyRowPath(Record("t", "P", {Item("Shared text", K::kText), Item("here.txt")}), dir), saved);

  // Changes a copy, so the record shared with the other rows stays as it is.
  auto with = [](qt::HistoryRecord r, auto change) {
    change(r);
    return r;
  };
  struct Live {
    const char* why;
    qt::HistoryRecord record;
    bool want;
  };
  // Unlike the path lookup above, this one needs the file to exist, so a saved path to a deleted
  // file does not count. One file is enough: the first record also has an item whose file is gone.
  const Live live[] = {
      {"a received file still on disk", in, true},
      {"its files deleted", Record("g", "P", {Item("gone.txt")}), false},
      {"a saved path that no longer exists", Record("g", "P", {Item("x", K::kFile, gone)}), false},
      {"outbound records never", out, false},
      {"trashed records never", with(in, [](auto& r) { r.TrashedAtMilli = 5; }), false},
      {"active records never", with(in, [](auto& r) { r.State = qt::HistoryState::kRunning; }), false},
      {"texts only", Record("t", "P", {Item("Shared text", K::kText)}), false},
  };
  for (const Live& l : live) EXPECT_EQ(recordHasLiveReceivedFiles(l.record, dir), l.want) << l.why;
}

TEST(HistoryView, ListCountsFiltersSearchesAndSorts) {
  std::vector<qt::HistoryRecord> listed = {
      Record("1", "Pixel", {Item("cat.jpg")}, 10, 5, false, qt::HistoryState::kRunning),
      Record("2", "Laptop", {Item("dog.jpg")}, 30, 5, true, qt::HistoryState::kWaiting),
      Record("3", "Pixel", {Item("a"), Item("b"), Item("catalogue.pdf")}, 20, 5, false, qt::HistoryState::kCompleted),
  };
  std::vector<qt::HistoryRecord> trashed = {Record("4", "Tab", {Item("cat")}, 1, 1)};
  trashed[0].TrashedAtMilli = 5;
  trashed.push_back(Record("5", "Tab", {Item("x")}, 2, 1));
  trashed[1].TrashedAtMilli = 9;

  struct Row {
    const char* why;
    HistoryQuery q;
    std::vector<std::string> want;
    std::set<std::string> expanded;
  };
  // The fields are trash view, direction, sort and search text. " cat " is trimmed and found in
  // "cat.jpg" of record 1 and "catalogue.pdf" of record 3. Both are listed, by update time 20
  // before 10, but only record 3 has several items and is opened.
  const Row rows[] = {
      {"everything listed, newest first", {0, 0, 0, ""}, {"2", "3", "1"}, {}},
      {"received only", {0, 1, 0, ""}, {"3", "1"}, {}},
      {"sent only", {0, 2, 0, ""}, {"2"}, {}},
      {"search expands the batch whose item matched", {0, 0, 0, " cat "}, {"3", "1"}, {"3"}},
      {"the trash has no direction filter", {1, 2, 0, ""}, {"5", "4"}, {}},
      {"the trash is searched too", {1, 0, 0, "CAT"}, {"4"}, {}},
  };
  const HistoryIndex listedIndex = indexHistory(listed);
  const HistoryIndex trashedIndex = indexHistory(trashed);
  for (const Row& r : rows) {
    const HistoryList list = buildHistoryList(listedIndex, trashedIndex, r.q);
    EXPECT_EQ(Ids(list.records), r.want) << r.why;
    EXPECT_EQ(list.autoExpanded, r.expanded) << r.why;
    // The same two counts are expected in every row, whichever view is asked for and however few
    // records it shows.
    EXPECT_EQ(list.listCount, 3) << "counts are taken before filter and search";
    EXPECT_EQ(list.trashCount, 2);
    // Record 3 is the completed one among those listed, and it counts even in rows that filter it
    // out or show the trash.
    EXPECT_TRUE(list.hasFinished);
  }
  // Takes away record 3, which leaves one running and one waiting record.
  listed.erase(listed.begin() + 2);
  // The completed records in the trash must not count as finished ones here. The new index is a
  // temporary that lasts until the end of the statement, which is enough because only the flag is
  // read and no record pointer is kept.
  EXPECT_FALSE(buildHistoryList(indexHistory(listed), trashedIndex, {}).hasFinished) << "only active records left";
}

}  // namespace
}  // namespace kestrava::appmodel
