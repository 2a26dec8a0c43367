// The history table for people: order, cells and alignment.
#include "cli/history_table.hpp"

#include <gtest/gtest.h>

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;

// A fixed "local" time: minutes since the epoch become the clock, so rows are predictable.
std::tm fixedTime(std::int64_t unixMilli) {
  std::tm t{};
  // std::tm counts years from 1900 and months from zero, so month 11 prints as 12.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 16;
  // The remainder keeps the hour within a day. 3'720'000 ms is 62 minutes, which gives hour 1 here
  // and minute 2 below: "01:02".
  t.tm_hour = static_cast<int>(unixMilli / 3'600'000 % 24);
  t.tm_min = static_cast<int>(unixMilli / 60'000 % 60);
  return t;
}

// The id is derived from the time, so two records with the same time would share it. The total is
// set apart from the items, which all have one byte: the SIZE column must show the record's own
// total, such as 1536 as "1.5 KiB", and not a sum over items.
qt::HistoryRecord record(std::int64_t at, bool out, std::string peer, std::vector<std::string> names,
                         std::int64_t bytes, qt::HistoryState state, std::string reason = "") {
  qt::HistoryRecord r;
  r.ID = "id-" + std::to_string(at);
  r.Outbound = out;
  r.PeerName = std::move(peer);
  for (auto& n : names) {
    qt::HistoryItem item;
    item.Kind = qt::ItemKind::kFile;
    item.Name = std::move(n);
    item.SizeBytes = 1;
    r.Items.push_back(std::move(item));
  }
  r.TotalBytes = bytes;
  r.State = state;
  r.ErrorMessage = std::move(reason);
  r.UpdatedAtMilli = at;
  return r;
}

TEST(HistoryTable, NewestFirstAlignedAndEveryLineEnded) {
  // The times are 1, 62 and 2 minutes, in neither rising nor falling order, so the table has to
  // sort them itself.
  const std::vector<qt::HistoryRecord> records = {
      record(60'000, false, "Pixel", {"report.pdf"}, 1536, qt::HistoryState::kCompleted),
      record(3'720'000, true, "Büro-PC", {"a", "b", "c"}, 5 * 1024 * 1024, qt::HistoryState::kInterrupted,
             "Connection closed before completion. Send again with a new approval."),
      record(120'000, false, "", {"x\ny"}, 10, qt::HistoryState::kRejected),
  };
  // "Büro-PC" is 7 characters but 8 bytes in UTF-8, so the padding has to count characters or the
  // columns after it would shift. The line feed in "x\ny" becomes "?", which keeps a record on one
  // line. A missing peer shows as "-", several items as their count, and a row without a reason
  // ends without padding.
  EXPECT_EQ(FormatHistoryTable(records, fixedTime),
            "DATE              DIRECTION  PEER     ITEMS       SIZE     STATE        REASON\n"
            "2026-12-16 01:02  sent       Büro-PC  3 items     5.0 MiB  INTERRUPTED  "
            "Connection closed before completion. Send again with a new approval.\n"
            "2026-12-16 00:02  received   -        x?y         10 B     REJECTED\n"
            "2026-12-16 00:01  received   Pixel    report.pdf  1.5 KiB  COMPLETED\n");
}

TEST(HistoryTable, InterruptedTransfersThatCanStillResumeAreMarked) {
  const std::int64_t now = 7'200'000;
  // The state can be overridden so that a failed record can carry a resume deadline as well.
  auto interrupted = [&](std::int64_t at, std::int64_t until, qt::HistoryState state = qt::HistoryState::kInterrupted) {
    qt::HistoryRecord r = record(at, false, "Pixel", {"a.bin"}, 3, state);
    r.ResumableUntilMilli = until;
    return r;
  };
  struct Row {
    const char* why;
    qt::HistoryRecord record;
    std::optional<std::int64_t> now;
    std::string state;
  };
  // The mark needs an interrupted state, a given current time and a deadline strictly after it. A
  // deadline equal to now has passed, and 0 is simply earlier than any time used here.
  const std::vector<Row> rows = {
      {"kept beyond now", interrupted(60'000, now + 1), now, "INTERRUPTED (resumable)"},
      {"kept until exactly now", interrupted(60'000, now), now, "INTERRUPTED"},
      {"never kept", interrupted(60'000, 0), now, "INTERRUPTED"},
      {"failed, whatever it says", interrupted(60'000, now + 1, qt::HistoryState::kFailed), now, "FAILED"},
      {"no time given", interrupted(60'000, now + 1), std::nullopt, "INTERRUPTED"},
  };
  for (const Row& row : rows) {
    // The third argument is the time for the trash view; leaving it empty keeps the DAYS LEFT
    // column out of the expected line.
    const std::string table = FormatHistoryTable({row.record}, fixedTime, std::nullopt, row.now);
    // Drops the header, whose spacing changes with the width of the state text.
    const std::string line = table.substr(table.find('\n') + 1);
    EXPECT_EQ(line, "2026-12-16 00:01  received   Pixel  a.bin  3 B   " + row.state + "\n") << row.why;
  }
}

TEST(HistoryTable, TrashShowsTheDaysLeftAndAnEmptyListSaysSo) {
  const std::int64_t day = 24LL * 3600 * 1000;
  qt::HistoryRecord r = record(0, false, "Pixel", {"a.txt"}, 3, qt::HistoryState::kCompleted);
  r.TrashedAtMilli = 1;
  // The expected number comes from the record's own method, so this checks the column's place and
  // survives a change to how long the trash keeps things.
  EXPECT_EQ(FormatHistoryTable({r}, fixedTime, 10 * day),
            "DATE              DIRECTION  PEER   ITEMS  SIZE  STATE      DAYS LEFT  REASON\n"
            "2026-12-16 00:00  received   Pixel  a.txt  3 B   COMPLETED  " +
                std::to_string(r.DaysRemainingInTrash(10 * day)) + "\n");
  // An empty list gives the sentence alone, without a header above it.
  EXPECT_EQ(FormatHistoryTable({}, fixedTime), "no transfers yet\n");
}

}  // namespace
}  // namespace kestrava::cli
