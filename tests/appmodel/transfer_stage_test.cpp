// The stage's arithmetic: item states, clock durations, text labels, shown bytes, pills, buttons,
// and the pill of a transfer that resumed.
#include "appmodel/transfer_stage.hpp"

#include "appmodel/app_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrava::appmodel {
namespace {

using S = ItemTransferState;

// Makes one file row per size, in the given order. The order matters to the tests: confirmed bytes
// are counted through the rows from the front, so {10, 20} and {20, 10} give different states for
// the same count.
std::vector<StageItemRow> Rows(std::vector<std::int64_t> sizes) {
  std::vector<StageItemRow> rows;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    rows.push_back({"id" + std::to_string(i), qt::ItemKind::kFile, "f" + std::to_string(i), sizes[i], ""});
  return rows;
}

TEST(TransferStage, ItemSnapshots) {
  struct Row {
    const char* why;
    std::vector<std::int64_t> sizes;
    std::int64_t confirmed;
    bool completed, transferring;
    std::vector<ItemProgressSnapshot> want;
    int ordinal, done;
  };
  // A waiting row is spelled as a default-constructed snapshot, so changing the defaults of
  // ItemProgressSnapshot changes what this table expects.
  const ItemProgressSnapshot done{S::kDone, 1, 100}, waiting{};
  // Confirmed bytes fill the items front to back. With {200, 10} and 1 confirmed, the first item's
  // share is 1 / 200 = 0.005, and its 0.5 % rounds to 1. With {1000, 10} and 999 confirmed, the
  // share 0.999 is held at 0.99, so 100 % stays reserved for a finished item. With {10, 10} and 10
  // confirmed while not transferring, one item is done and the ordinal is 2, although the second
  // is still waiting.
  const std::vector<Row> rows = {
      {"no rows", {}, 0, false, true, {}, 0, 0},
      {"10, 0, 10 with 10 confirmed: the empty one is done too, the third active",
       {10, 0, 10}, 10, false, true, {done, done, {S::kActive, 0, 0}}, 3, 2},
      {"nothing confirmed: the first is active, the rest wait",
       {10, 20, 30}, 0, false, true, {{S::kActive, 0, 0}, waiting, waiting}, 1, 0},
      {"an item's share rounds half away from zero",
       {200, 10}, 1, false, true, {{S::kActive, 0.005, 1}, waiting}, 1, 0},
      {"an active item stops at 99 %",
       {1000, 10}, 999, false, true, {{S::kActive, 0.99, 99}, waiting}, 1, 0},
      {"all bytes but not completed: every row done, the ordinal stays at the last",
       {10, 10}, 20, false, true, {done, done}, 2, 2},
      {"completed: all done whatever was confirmed", {10, 10}, 0, true, false, {done, done}, 2, 2},
      {"not transferring: nothing is active, the next to go is counted",
       {10, 10}, 10, false, false, {done, waiting}, 2, 1},
      {"an empty first item with nothing confirmed is not done",
       {0, 10}, 0, false, true, {{S::kActive, 0, 0}, waiting}, 1, 0},
  };
  for (const Row& row : rows) {
    const ItemSnapshots got =
        computeItemSnapshots(Rows(row.sizes), row.confirmed, row.completed, row.transferring);
    EXPECT_EQ(got.items, row.want) << row.why;
    EXPECT_EQ(got.ordinal, row.ordinal) << row.why;
    EXPECT_EQ(got.done, row.done) << row.why;
  }
}

TEST(TransferStage, ClockDurations) {
  struct Row {
    double seconds;
    const char* want;
  };
  // Parts of a second round up before the split into fields: 59.2 becomes 60 and reads "01:00",
  // and 3599.5 becomes 3600, which switches to the form with hours. The hours may grow past two
  // digits, as 360000 s is 100 hours. Negative, NaN and infinite input reads "00:00"; the last two
  // need a check before any conversion to an integer, which is undefined for them in C++.
  const std::vector<Row> rows = {
      {0, "00:00"},
      {59.2, "01:00"},
      {0.3, "00:01"},
      {61, "01:01"},
      {3599.5, "01:00:00"},
      {3600, "01:00:00"},
      {3723, "01:02:03"},
      {360000, "100:00:00"},
      {-5, "00:00"},
      {std::nan(""), "00:00"},
      {std::numeric_limits<double>::infinity(), "00:00"},
  };
  for (const Row& row : rows) EXPECT_EQ(formatClockDuration(row.seconds), row.want) << row.seconds;
}

TEST(TransferStage, ItemLabels) {
  const std::string sixty(60, 'a');
  struct Row {
    const char* why;
    qt::ItemKind kind;
    std::string body, name, want;
  };
  constexpr qt::ItemKind kText = qt::ItemKind::kText;
  const std::vector<Row> rows = {
      {"a file by its name", qt::ItemKind::kFile, "", "a.txt", "a.txt"},
      {"60 ASCII characters: the first 48 and an ellipsis", kText, sixty, "Shared text",
       std::string(48, 'a') + "\u2026"},
      {"exactly 48 bytes stay whole", kText, std::string(48, 'b'), "n", std::string(48, 'b')},
      {"line breaks become spaces", kText, "one\ntwo\r\nthree", "n", "one two  three"},
      {"only spaces and line feeds: the item's name", kText, "  \n \n ", "Shared text",
       "Shared text"},
      // 47 ASCII bytes and a two-byte character across the 48th byte: the character is dropped,
      // never split.
      {"a character across the cut is not split", kText, std::string(47, 'c') + "\u00e9xyz", "n",
       std::string(47, 'c') + "\u2026"},
  };
  for (const Row& row : rows) EXPECT_EQ(ItemLabel(row.kind, row.body, row.name), row.want) << row.why;
}

TEST(TransferStage, OutboundShownBytes) {
  struct Row {
    const char* why;
    std::int64_t accepted, sent, total;
    bool transferring;
    std::int64_t want;
  };
  // While transferring, the result is the larger of the acknowledged bytes and the written bytes,
  // the latter held at 99 % of the total: 100 written of 100 gives 99, and 60 acknowledged beats
  // 50 written. With a total of 0 the limit must be skipped, or the 70 written bytes would be cut
  // to 0.
  const std::vector<Row> rows = {
      {"not transferring: the acknowledged bytes", 10, 50, 100, false, 10},
      {"written bytes count while below 99 %", 10, 50, 100, true, 50},
      {"written bytes stop at 99 %", 10, 100, 100, true, 99},
      {"acknowledged ahead of written: acknowledged", 60, 50, 100, true, 60},
      {"unknown total: the written bytes", 0, 70, 0, true, 70},
  };
  for (const Row& row : rows)
    EXPECT_EQ(OutboundShownBytes(row.accepted, row.sent, row.total, row.transferring), row.want)
        << row.why;
}

TEST(TransferStage, HeroPillsAndButtons) {
  const common::TimePoint t0 = common::FromUnixMilli(1'700'000'000'000);
  struct Row {
    const char* why;
    StageInput in;
    double speed;
    bool inbound;
    int percent;
    HeroLook look;
    std::vector<StagePill> left, right;
    bool cancel, open, done;
    // Has a default so that rows which expect no Resume button can leave it out.
    bool resume = false;
  };
  // Splits the total over two rows; the second takes the remainder, so an odd total still adds up.
  // This decides the ordinal pill: 1024 confirmed of 4096 lies inside the first row of 2048 and
  // reads "1 / 2", while 1024 of 2048 fills the first row and reads "2 / 2".
  auto input = [&](std::int64_t confirmed, std::int64_t total, bool active, bool transferring,
                   bool completed, bool failed) {
    StageInput in;
    in.rows = Rows({total / 2, total - total / 2});
    in.confirmed = confirmed;
    in.total = total;
    in.active = active;
    in.transferring = transferring;
    in.completed = completed;
    in.failed = failed;
    return in;
  };
  StageInput done = input(2048, 2048, false, false, true, false);
  // The elapsed pill comes from the distance between these two times. The running and failed
  // inputs leave them alone, and their rows expect no such pill.
  done.startedAt = t0;
  done.completedAt = t0 + std::chrono::milliseconds(300);
  StageInput doneInbound = done;
  // The same input is used below for both directions, so that the row for the outbound case shows
  // that the direction, not just a known folder, decides about the folder button.
  doneInbound.receiveFolder = "/home/u/Downloads";
  StageInput interrupted = input(1024, 2048, false, false, false, true);
  // Both this input and the retrying one are marked resumable. They differ in being failed or
  // active, which shows that the mark alone must not bring up the Resume button.
  interrupted.resumable = true;
  StageInput retrying = input(1024, 2048, true, false, false, false);
  retrying.resumable = true;
  StageInput noRows = input(0, 0, true, false, false, false);
  // A total of 0 still makes two empty rows, which would bring an ordinal pill, so they are
  // removed to get a stage without items.
  noRows.rows.clear();
  noRows.preparing = true;

  // Worked numbers: 4096 - 1024 = 3072 bytes left at 2048 B/s take 1.5 s, rounded up to "ETA
  // 00:02". At 1000 B/s the speed is shown but the time left is withheld, so slow transfers give
  // no estimate. 5000 B/s is 4.88 KiB/s, shown as 4.9. A speed of 0 gives no speed pill, and a
  // completed stage then keeps just its elapsed time.
  const std::vector<Row> rows = {
      {"running with a fast speed: speed and time left",
       input(1024, 4096, true, true, false, false), 2048, false, 25, HeroLook::kRunning,
       {{"1.0 KiB / 4.0 KiB"}, {"1 / 2"}},
       {{"2.0 KiB/s", Tone::kAccent}, {"ETA 00:02"}}, true, false, false},
      {"1000 B/s: the speed but no time left", input(1024, 4096, true, true, false, false), 1000,
       false, 25, HeroLook::kRunning, {{"1.0 KiB / 4.0 KiB"}, {"1 / 2"}},
       {{"1000 B/s", Tone::kAccent}}, true, false, false},
      {"all bytes confirmed while still running read 99 %",
       input(4096, 4096, true, true, false, false), 0, false, 99, HeroLook::kRunning,
       {{"4.0 KiB / 4.0 KiB"}, {"2 / 2"}}, {}, true, false, false},
      {"completed in 0.3 s: mint speed and at least one second elapsed", done, 5000, false, 100,
       HeroLook::kCompleted, {{"2.0 KiB / 2.0 KiB"}, {"2 / 2"}},
       {{"4.9 KiB/s", Tone::kMint}, {"00:01"}}, false, false, true},
      {"a completed inbound transfer offers its folder", doneInbound, 0, true, 100,
       HeroLook::kCompleted, {{"2.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {{"00:01"}}, false, true, true},
      {"an outbound one never does", doneInbound, 0, false, 100, HeroLook::kCompleted,
       {{"2.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {{"00:01"}}, false, false, true},
      {"failed: the share reached, no speed, only Done",
       input(1024, 2048, false, false, false, true), 3000, true, 50, HeroLook::kFailed,
       {{"1.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {}, false, false, true},
      {"an interrupted send that its receiver keeps: Resume beside Done", interrupted, 0, false, 50,
       HeroLook::kFailed, {{"1.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {}, false, false, true, true},
      {"while it runs: Cancel only", retrying, 0, false, 50, HeroLook::kRunning,
       {{"1.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {}, true, false, false, false},
      {"an inbound stage is resumed by its sender, never here", interrupted, 0, true, 50,
       HeroLook::kFailed, {{"1.0 KiB / 2.0 KiB"}, {"2 / 2"}}, {}, false, false, true, false},
      {"no rows and no total: no ordinal pill", noRows, 0, false, 0, HeroLook::kRunning,
       {{"0 B / 0 B"}}, {}, true, false, false},
  };
  for (const Row& row : rows) {
    // The speed is passed beside the input, so a row can pair a stopped stage with a speed still
    // left over: the failed row hands in 3000 and expects no pill for it.
    const StageView v = ComputeStage(row.in, row.speed, row.inbound);
    EXPECT_EQ(v.percent, row.percent) << row.why;
    EXPECT_EQ(v.look, row.look) << row.why;
    EXPECT_EQ(v.leftPills, row.left) << row.why;
    EXPECT_EQ(v.rightPills, row.right) << row.why;
    EXPECT_EQ(v.showCancel, row.cancel) << row.why;
    EXPECT_EQ(v.showOpenFolder, row.open) << row.why;
    EXPECT_EQ(v.showDone, row.done) << row.why;
    EXPECT_EQ(v.showResume, row.resume) << row.why;
  }
}

TEST(TransferStage, OffsetPercent) {
  struct Row {
    std::int64_t offset, total;
    int want;
  };
  // 425 of 1000 is 42.5 % and rounds up to 43. 100 is kept for an offset that has reached the
  // total. An offset past the end is held at 100, one below zero at 0, and a total of 0 must give
  // 0 without a division.
  const Row rows[] = {
      {0, 1000, 0},    {420, 1000, 42},   {425, 1000, 43}, {994, 1000, 99},
      {995, 1000, 99},  // 99.5 rounds to 100, but bytes are still missing
      {1000, 1000, 100}, {2000, 1000, 100}, {-5, 1000, 0},  {5, 0, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(OffsetPercent(r.offset, r.total), r.want) << r.offset << "/" << r.total;
  EXPECT_EQ(PercentText(42), "42%");
}

TEST(TransferStage, AStageReconnectingKeepsItsItemAndShowsNoSpeed) {
  // One input serves all rows, and the loop sets just the two fields that vary. 100 confirmed of
  // 400 is 25 % overall and half of the first 200-byte item, hence 50 where that item counts as
  // active.
  StageInput in;
  in.rows = Rows({200, 200});
  in.confirmed = 100;
  in.total = 400;
  in.active = true;
  struct Row {
    const char* why;
    bool transferring;
    int attempt;
    ItemTransferState first;
    int firstPct;
    std::size_t rightPills;
  };
  // The second and third rows differ in the attempt number alone. A number above zero keeps the
  // first item active with its share although no bytes move; at zero the same bytes leave it
  // waiting with 0 %.
  const Row rows[] = {
      {"bytes flow", true, 0, S::kActive, 50, 2},
      {"a retry connects again: the item keeps its share, no speed", false, 2, S::kActive, 50, 0},
      {"waiting before any bytes: nothing is active", false, 0, S::kWaiting, 0, 0},
  };
  for (const Row& r : rows) {
    in.transferring = r.transferring;
    in.attempt = r.attempt;
    // The speed stays at 4096 for each row, so the missing pills in the last two come from the
    // stage's state and not from a speed of zero.
    const StageView v = ComputeStage(in, 4096, false);
    // The overall share does not depend on whether bytes flow, so the large number must not jump
    // back during a retry.
    EXPECT_EQ(v.percent, 25) << r.why;
    EXPECT_EQ(v.snapshots.items[0].state, r.first) << r.why;
    EXPECT_EQ(v.snapshots.items[0].pct, r.firstPct) << r.why;
    EXPECT_EQ(v.snapshots.items[1].state, S::kWaiting) << r.why;
    EXPECT_EQ(v.snapshots.ordinal, 1) << r.why;
    EXPECT_EQ(v.rightPills.size(), r.rightPills) << r.why;
    EXPECT_TRUE(v.showCancel) << r.why;
  }
}

TEST(TransferStage, ResumePill) {
  struct Row {
    const char* why;
    const char* locale;
    std::int64_t resumedAt, total;
    int attempt;
    std::optional<StagePill> want;
  };
  // A resume offset of 0 stands for a transfer that never broke off, so no pill is due. 998 of
  // 1000 is 99.8 % and would round to 100, but it is held at 99, because a transfer resumed at its
  // end would make no sense. The percentage is placed by each language's own text, at the front in
  // Japanese and at the end in Arabic.
  const std::vector<Row> rows = {
      {"never broke", "en", 0, 1000, 0, std::nullopt},
      {"resumed", "en", 420, 1000, 0, StagePill{"Resumed at 42%", Tone::kMint}},
      {"a retry still connecting shows none yet", "en", 420, 1000, 2, std::nullopt},
      {"nothing to measure against", "en", 420, 0, 0, std::nullopt},
      {"just short of the end", "en", 998, 1000, 0, StagePill{"Resumed at 99%", Tone::kMint}},
      {"Japanese", "ja", 420, 1000, 0, StagePill{"42% から再開", Tone::kMint}},
      {"Arabic", "ar", 420, 1000, 0, StagePill{"استُؤنف عند 42%", Tone::kMint}},
  };
  for (const Row& r : rows) {
    // Nothing but these three fields is set, so the pill must not come to depend on rows,
    // confirmed bytes or the active flag.
    StageInput in;
    in.resumedAt = r.resumedAt;
    in.total = r.total;
    in.attempt = r.attempt;
    EXPECT_EQ(ResumePill(in, r.locale), r.want) << r.why;
  }
}

TEST(TransferStage, InboundFromTheModel) {
  qt::Manifest text;
  text.TransferID = "t1";
  text.Kind = qt::ItemKind::kText;
  text.Name = "Shared text";
  text.SizeBytes = 5;
  qt::Manifest file;
  file.TransferID = "t2";
  file.Kind = qt::ItemKind::kFile;
  file.Name = "a.bin";
  file.SizeBytes = 10;
  qt::Manifest batch;
  batch.Kind = qt::ItemKind::kBatch;
  // The batch's size is the sum of its items, 5 + 10, and equals the totalBytes given to each
  // entry below. A change to one item's size has to be carried through to both.
  batch.SizeBytes = 15;
  batch.Items = std::vector<qt::Manifest>{text, file};

  struct Row {
    const char* why;
    qt::HistoryState state;
    std::int64_t confirmed;
    std::string reason;
    bool active, preparing, completed, failed;
    std::string_view statusKey;
  };
  // Preparing ends with the first confirmed byte: 0 of 15 still counts as connecting, 7 does not.
  // The interrupted row has a reason too but keeps its status key; a failed one gives an empty key
  // when it has a reason, and the general failure key otherwise.
  const std::vector<Row> rows = {
      {"approved, no bytes yet: connecting", qt::HistoryState::kRunning, 0, "", true, true, false, false,
       "historyStateRunning"},
      {"bytes flow", qt::HistoryState::kRunning, 7, "", true, false, false, false, "historyStateRunning"},
      {"completed", qt::HistoryState::kCompleted, 15, "", false, false, true, false, "historyStateCompleted"},
      {"interrupted", qt::HistoryState::kInterrupted, 7, "Receiver stopped", false, false, false, true,
       "historyStateInterrupted"},
      {"failed with a reason: the reason is shown", qt::HistoryState::kFailed, 7, "digest mismatch", false, false,
       false, true, ""},
      {"failed without one", qt::HistoryState::kFailed, 7, "", false, false, false, true, "historyStateFailed"},
  };
  for (const Row& row : rows) {
    TransferEntry t;
    t.manifest = batch;
    t.state = row.state;
    t.confirmedBytes = row.confirmed;
    t.totalBytes = 15;
    t.reason = row.reason;
    // Saved paths are keyed by an item's TransferID. Only the file gets one, so the text's row
    // must come out with an empty path and not with its neighbour's.
    t.savedPaths["t2"] = "/r/a.bin";
    // "Text" takes the place of the text item's own name, "Shared text", while the file keeps its
    // name. The 6 is the offset the receiver continued from; it differs from the confirmed counts
    // in the table so that a mix-up of the two would show.
    const StageInput in = InboundStageInput(t, "Text", "/r", 6);
    // Fatal, because the checks below index both rows.
    ASSERT_EQ(in.rows.size(), 2u) << row.why;
    EXPECT_EQ(in.resumedAt, 6) << row.why << ": where the receiver continued";
    EXPECT_EQ(in.attempt, 0) << row.why << ": a receiver does not retry";
    EXPECT_EQ(in.rows[0].Name, "Text") << row.why;
    EXPECT_EQ(in.rows[0].SavedPath, "") << row.why;
    EXPECT_EQ(in.rows[1].Name, "a.bin") << row.why;
    EXPECT_EQ(in.rows[1].SavedPath, "/r/a.bin") << row.why;
    EXPECT_EQ(in.active, row.active) << row.why;
    // Compared with the same column as active: for an inbound entry the two flags go together,
    // even while it is still preparing.
    EXPECT_EQ(in.transferring, row.active) << row.why;
    EXPECT_EQ(in.preparing, row.preparing) << row.why;
    EXPECT_EQ(in.completed, row.completed) << row.why;
    EXPECT_EQ(in.failed, row.failed) << row.why;
    EXPECT_EQ(InboundStatusKey(t), row.statusKey) << row.why;
  }
}

}  // namespace
}  // namespace kestrava::appmodel
