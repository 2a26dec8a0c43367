// History row texts and the fixed delete-choice and empty-trash texts by language tag.
#include "appmodel/history_texts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrava::appmodel {
namespace {

using K = qt::ItemKind;

qt::HistoryItem Item(std::string name, K kind = K::kFile) {
  qt::HistoryItem i;
  i.Name = std::move(name);
  i.Kind = kind;
  return i;
}

// Direction, size, times and state keep their defaults; a test sets those it is about.
qt::HistoryRecord Record(std::string peer, std::vector<qt::HistoryItem> items) {
  qt::HistoryRecord r;
  r.ID = "r";
  r.PeerName = std::move(peer);
  r.Items = std::move(items);
  return r;
}

TEST(HistoryTexts, TitleAndKindOfARow) {
  struct Row {
    const char* why;
    qt::HistoryRecord record;
    std::string title;
    K kind;
  };
  // A single item gives its own name and kind, with an unknown kind shown as a file. Several items
  // always show as a folder, and the count follows the first item's name, or the peer's if that
  // name is empty.
  const Row rows[] = {
      {"one file", Record("Pixel", {Item("a.jpg")}), "a.jpg", K::kFile},
      {"one folder", Record("Pixel", {Item("Photos", K::kFolder)}), "Photos", K::kFolder},
      {"one text", Record("Pixel", {Item("Shared text", K::kText)}), "Shared text", K::kText},
      {"a kind this version lacks: a file", Record("Pixel", {Item("a.zip", K::kUnknown)}), "a.zip", K::kFile},
      {"no items: the peer", Record("Pixel", {}), "Pixel", K::kFile},
      {"an unnamed item: the peer", Record("Pixel", {Item("")}), "Pixel", K::kFile},
      {"a batch", Record("Pixel", {Item("a.jpg"), Item("b", K::kText), Item("c")}), "a.jpg (3 items)", K::kFolder},
      {"a batch whose first item has no name", Record("Pixel", {Item(""), Item("b")}), "Pixel (2 items)", K::kFolder},
  };
  for (const Row& r : rows) {
    // Only the title takes a language; the kind follows from the record alone.
    EXPECT_EQ(historyRowTitle("en", r.record), r.title) << r.why;
    EXPECT_EQ(historyRowKind(r.record), r.kind) << r.why;
  }
}

TEST(HistoryTexts, DetailLineUsesTheLanguagesShortDateAndTime) {
  qt::HistoryRecord in = Record("Pixel", {Item("a")});
  // 12288 bytes must read "12.0 KiB", so the units are steps of 1024 and one decimal is kept.
  in.TotalBytes = 12 * 1024;
  in.UpdatedAtMilli = 1'781'584'020'000;  // 2026-06-16 04:27:00 UTC
  // Copied after the size and time are set, so the two records differ in direction only.
  qt::HistoryRecord out = in;
  out.Outbound = true;
  struct Row {
    const char* locale;
    const qt::HistoryRecord& record;
    const char* want;
  };
  // The English time has a narrow no-break space (U+202F) before AM or PM. An ordinary space there
  // looks the same but fails the comparison.
  const Row rows[] = {
      {"en", in, "12.0 KiB · Received from Pixel · 6/16/26, 4:27\u202fAM"},
      {"en", out, "12.0 KiB · Sent to Pixel · 6/16/26, 4:27\u202fAM"},
      {"en-GB", in, "12.0 KiB · Received from Pixel · 16/06/2026, 04:27"},
      {"de", in, "12.0 KiB · Empfangen von Pixel · 16.06.26, 04:27"},
      {"zh-Hans", in, "12.0 KiB · 接收自 Pixel · 2026/6/16 04:27"},
  };
  // The zone is passed in, so the result does not depend on the machine the test runs on.
  for (const Row& r : rows) EXPECT_EQ(historyRowDetail(r.locale, r.record, "UTC"), r.want) << r.locale;
  // Tokyo is nine hours ahead of UTC, so 04:27 becomes 13:27 on the same day.
  EXPECT_EQ(formatHistoryDate(in.UpdatedAtMilli, "en", "Asia/Tokyo"), "6/16/26, 1:27\u202fPM");
}

TEST(HistoryTexts, DetailLineMarksWhatCanStillBeResumed) {
  constexpr std::int64_t now = 1'781'584'020'000;  // 2026-06-16 04:27:00 UTC
  // The record was last updated at now, so its date text is the same in every row and only the
  // resume mark can differ.
  auto record = [&](qt::HistoryState state, std::int64_t until) {
    qt::HistoryRecord r = Record("Pixel", {Item("a")});
    r.TotalBytes = 12 * 1024;
    r.UpdatedAtMilli = now;
    r.State = state;
    r.ResumableUntilMilli = until;
    return r;
  };
  // The line without a mark. Rows that expect none compare with it directly, so a stray separator
  // at the end would fail as well.
  const std::string plain = "12.0 KiB · Received from Pixel · 6/16/26, 4:27\u202fAM";
  struct Row {
    const char* why;
    const char* locale;
    qt::HistoryRecord record;
    std::optional<std::int64_t> now;
    std::string want;
  };
  // The end of the keeping time is exclusive: now + 1 still gives the mark, now itself does not.
  // The state must also be interrupted, and the caller must pass the time.
  const Row rows[] = {
      {"interrupted and kept", "en", record(qt::HistoryState::kInterrupted, now + 1), now,
       plain + " · Can be resumed"},
      {"in the interface language", "ja", record(qt::HistoryState::kInterrupted, now + 1), now,
       "12.0 KiB · Pixel から受信 · 2026/06/16 4:27 · 再開できます"},
      {"kept until exactly now: no longer", "en", record(qt::HistoryState::kInterrupted, now), now, plain},
      {"never kept", "en", record(qt::HistoryState::kInterrupted, 0), now, plain},
      {"failed, not interrupted", "en", record(qt::HistoryState::kFailed, now + 1), now, plain},
      {"no time given: no mark", "en", record(qt::HistoryState::kInterrupted, now + 1), std::nullopt, plain},
  };
  for (const Row& r : rows)
    EXPECT_EQ(historyRowDetail(r.locale, r.record, "UTC", r.now), r.want) << r.why;
}

TEST(HistoryTexts, KeptDateFormattersNeverMixLocalesOrZones) {
  constexpr std::int64_t at = 1'781'584'020'000;  // 2026-06-16 04:27:00 UTC
  struct Row {
    const char* locale;
    const char* zone;
    const char* want;
  };
  // Neighbouring rows share a locale or a zone: "en" comes with two zones, and UTC with four
  // locales. A formatter kept under only one of the two would return another row's text.
  const std::vector<Row> rows = {
      {"en", "UTC", "6/16/26, 4:27\u202fAM"},
      {"en", "Asia/Tokyo", "6/16/26, 1:27\u202fPM"},
      {"en-GB", "UTC", "16/06/2026, 04:27"},
      {"de", "UTC", "16.06.26, 04:27"},
      {"de", "Asia/Tokyo", "16.06.26, 13:27"},
      {"zh-Hans", "UTC", "2026/6/16 04:27"},
  };
  // More combinations than are kept, forwards, backwards and again: each call gets its own.
  for (int pass = 0; pass < 3; ++pass)
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The middle pass runs from the last row to the first, so formatters are asked for in a
      // different order than they were made.
      const Row& r = rows[pass == 1 ? rows.size() - 1 - i : i];
      EXPECT_EQ(formatHistoryDate(at, r.locale, r.zone), r.want) << r.locale << " " << r.zone << " pass " << pass;
    }
}

TEST(HistoryTexts, DaysLeftInTrash) {
  // In milliseconds, and 64 bits wide because 1000 * day is 86,400,000,000, beyond a 32-bit
  // integer.
  constexpr std::int64_t day = 24LL * 3600 * 1000;
  qt::HistoryRecord r = Record("P", {Item("a")});
  r.TrashedAtMilli = 1000 * day;
  EXPECT_EQ(historyTrashDaysLeft("en", r, 1000 * day), "30d left");
  // A started day counts as a whole one. One millisecond after trashing, a little under 30 days
  // remain and 30 is shown; after a full day it is 29, and in the last millisecond still 1.
  EXPECT_EQ(historyTrashDaysLeft("en", r, 1000 * day + 1), "30d left");
  EXPECT_EQ(historyTrashDaysLeft("en", r, 1001 * day), "29d left");
  EXPECT_EQ(historyTrashDaysLeft("en", r, 1030 * day - 1), "1d left");
}

TEST(HistoryTexts, DeleteChoiceTextsByLanguage) {
  const DeleteChoiceTexts simplified{"删除记录", "仅删除记录，还是连同接收文件移入回收站？", "仅删除记录",
                                     "连同文件移入回收站"};
  const DeleteChoiceTexts hongKong{"刪除紀錄", "僅刪除紀錄，還是連同接收檔案移入廢紙簍？", "僅刪除紀錄",
                                   "連同檔案移入廢紙簍"};
  const DeleteChoiceTexts taiwan{"刪除紀錄", "僅刪除紀錄，還是連同接收檔案移入垃圾桶？", "僅刪除紀錄",
                                 "連同檔案移入垃圾桶"};
  const DeleteChoiceTexts bin{"Delete Record", "Remove the record only, or move the file to Bin?",
                              "Delete Record Only", "Move File to Bin"};
  const DeleteChoiceTexts trash{"Delete Record", "Remove the record only, or move the file to Trash?",
                                "Delete Record Only", "Move File to Trash"};
  struct Row {
    const char* tag;
    const DeleteChoiceTexts& want;
  };
  // Case in the tag is ignored. Plain "zh" gets the simplified texts, and "zh-Hant" without a
  // region gets the Taiwan ones. "en-GB" and "en-AU" say Bin, but a further subtag as in
  // "en-GB-oxendict" leads to Trash, which also serves other languages and an empty tag.
  const Row rows[] = {
      {"zh-Hans", simplified}, {"zh", simplified},      {"ZH-CN", simplified},  {"zh-Hant-HK", hongKong},
      {"zh-HK", hongKong},     {"zh-Hant-TW", taiwan},  {"zh-Hant", taiwan},     {"zh-TW", taiwan},
      {"en-GB", bin},          {"en-au", bin},          {"en-GB-oxendict", trash}, {"en-CA", trash},
      {"en", trash},           {"de", trash},           {"", trash},
  };
  for (const Row& r : rows) EXPECT_EQ(deleteChoiceTexts(r.tag), r.want) << r.tag;
}

TEST(HistoryTexts, EmptyTrashBodyByLanguage) {
  struct Row {
    const char* tag;
    int count;
    const char* want;
  };
  // Hong Kong and Taiwan share one text here, unlike in the delete choice, and no English region
  // differs. The number is written without grouping, so 1000 stays "1000", and "item(s)" does not
  // change with the count.
  const Row rows[] = {
      {"zh-Hans", 3, "将永久删除 3 个项目，不可恢复。"},
      {"zh-Hant-HK", 12, "將永久刪除 12 個項目，無法復原。"},
      {"zh-Hant-TW", 1, "將永久刪除 1 個項目，無法復原。"},
      {"zh-TW", 2, "將永久刪除 2 個項目，無法復原。"},
      {"zh-HK", 2, "將永久刪除 2 個項目，無法復原。"},
      {"en-GB", 0, "Permanently delete 0 item(s)? This cannot be undone."},
      {"en-AU", 4, "Permanently delete 4 item(s)? This cannot be undone."},
      {"en-CA", 4, "Permanently delete 4 item(s)? This cannot be undone."},
      {"de", 1000, "Permanently delete 1000 item(s)? This cannot be undone."},
  };
  for (const Row& r : rows) EXPECT_EQ(emptyTrashBody(r.tag, r.count), r.want) << r.tag;
}

}  // namespace
}  // namespace kestrava::appmodel
