// The send controller's own rules: failure messages, the queue's limits, following the model's
// figures, status lines and what success and failure leave behind. Sends between real engines are
// tested with the window.
#include "appmodel/send_controller.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/strings.hpp"
#include "locales/app_catalog.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::appmodel {
namespace {

using namespace std::chrono_literals;

// The fixture plays the engine's part: the two callbacks only record what they were asked, and the
// tests then report progress and outcome by hand through Follow and Ended. The callbacks capture
// the fixture, so a controller must not outlive its test; here each one is a local.
class SendControllerTest : public ::testing::Test {
 protected:
  // Many expectations are literal English sentences, so the locale is set before each test and
  // does not depend on what ran before.
  void SetUp() override { locales::SetCurrentLocale("en"); }
  // Sends that no engine runs: what the controller does with reports is all that is looked at.
  SendController Controller() {
    // The first callback receives new sends with their full request, the second receives resumed
    // sends by history ID alone. Both return a default handle, which is why the tests report under
    // an empty transfer ID.
    return SendController(
        [this](qt::SendRequest r) {
          started_.push_back(std::move(r));
          return qt::SendHandle{};
        },
        [this](std::string_view historyID) {
          resumed_.emplace_back(historyID);
          return qt::SendHandle{};
        },
        clock_);
  }
  // Time moves only when a test sets this clock, which lets speeds be compared with exact figures.
  std::shared_ptr<common::ManualClock> clock_ = std::make_shared<common::ManualClock>();
  std::vector<qt::SendRequest> started_;
  std::vector<std::string> resumed_;
};

qt::NearbyPeer Peer(std::string name) {
  qt::NearbyPeer p;
  // The ID is built before the name is moved away on the next line; the other way round it could
  // end up without the name.
  p.ID = "id-" + name;
  p.Name = std::move(name);
  p.Host = "127.0.0.1";
  p.Port = 4242;
  p.CertSHA256 = std::string(64, 'a');
  return p;
}

// A missing error, typed errors and plain texts all pass through the same mapping to a message
// key.
TEST(SendError, MessageKeys) {
  struct Row {
    std::optional<common::Error> error;
    std::string_view key;
  };
  const common::Error refused("connection refused");
  // Cancellation and RPC codes are still recognised under a Wrap, while other errors are sorted by
  // their text. Some rows fix which match wins: a connect failure that also says "deadline
  // exceeded" counts as expired, not offline. Case is ignored, as "BATCH UNSUPPORTED" shows, and
  // the word "unsupported" alone is not enough, so the special file stays generic.
  const std::vector<Row> rows = {
      {std::nullopt, ""},
      {common::Error::Cancelled("transfer cancelled"), "sendStatusCancelled"},
      {common::Error::Cancelled("operation cancelled").Wrap("send"), "sendStatusCancelled"},
      {common::Error::RPC("RATE_LIMITED", "too many offers"), "errSendRateLimited"},
      {common::Error::RPC("PERMISSION_DENIED", "not allowed").Wrap("offer refused"),
       "errSendDeclined"},
      {common::Error("declined by receiver"), "errSendDeclined"},
      {common::Error("offer rejected"), "errSendDeclined"},
      {common::Error("transfer cancelled"), "sendStatusCancelled"},
      {common::Error("offer expired on receiver"), "errSendExpired"},
      {common::Error("approval timed out"), "errSendGeneric"},
      {refused.Wrap("could not connect to receiver"), "errSendOffline"},
      {common::Error("could not connect to receiver: dial tcp: deadline exceeded"),
       "errSendExpired"},
      {common::Error("receiving device does not support folder transfers"), "errSendGeneric"},
      {common::Error("selected device only supports single-item transfers"), "errSendGeneric"},
      {common::Error("folder transfer unsupported"), "errSendUnsupported"},
      {common::Error("BATCH UNSUPPORTED"), "errSendUnsupported"},
      {common::Error("unsupported special file"), "errSendGeneric"},
      {common::Error("unexpected EOF"), "errSendOffline"},
      {common::Error("stream reset by peer"), "errSendOffline"},
      {common::Error("digest mismatch"), "errSendGeneric"},
  };
  for (const Row& row : rows) {
    // Null stands for no error and maps to an empty key. Otherwise the pointer refers into the
    // row, which outlives the call.
    const common::Error* e = row.error ? &*row.error : nullptr;
    EXPECT_EQ(SendErrorKey(e), row.key) << (e ? e->Text() : "none");
  }
  const common::Error declined("declined by receiver");
  EXPECT_EQ(formatSendError("en", &declined), "The receiving device declined this request.");
  EXPECT_EQ(formatSendError("en", nullptr), "");
}

// Unlike PeerIconFor on the Receive screen, this lookup respects case: "android" gives a laptop
// here and a smartphone there.
TEST(SendScreenLists, PlatformIcons) {
  const std::vector<std::pair<std::string, std::string_view>> rows = {
      {"Android", "smartphone"}, {"iOS", "smartphone"},  {"iPadOS", "smartphone"},
      {"android", "laptop"},     {"Windows", "laptop"},  {"", "laptop"},
  };
  for (const auto& [platform, icon] : rows) EXPECT_EQ(PlatformIcon(platform), icon) << platform;
}

TEST_F(SendControllerTest, TextDraftLimits) {
  struct Row {
    const char* why;
    std::string text;
    std::string error;  // empty: queued
  };
  // The limit is 64 * 1024 = 65,536 bytes and applies after trimming. The accepted long row is
  // 65,540 bytes as typed, with two spaces at either end, and still passes. The byte 0xFF cannot
  // occur in valid UTF-8, so that row is refused for its encoding, not its length.
  const std::vector<Row> rows = {
      {"only white space", " \n\t ", "Enter text before adding to the queue."},
      {"65,537 bytes after trimming", "  " + std::string(65'537, 'x') + "\n",
       "Text exceeds the 64 KiB UTF\u20118 limit."},
      {"65,536 bytes after trimming", "  " + std::string(65'536, 'x') + "  ", ""},
      {"not UTF-8: the draft's own words", "ab\xff", "text must be valid UTF-8"},
      {"an ordinary text", "hello", ""},
  };
  for (const Row& row : rows) {
    // Each row gets its own controller, so a draft queued by one row cannot upset the counts of
    // the next.
    SendController c = Controller();
    auto added = c.AddTextDraft(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(added) << row.why << ": " << added.error().Text();
      ASSERT_EQ(c.Drafts().size(), 1u) << row.why;
      // The queue keeps the trimmed text, the same form that was measured against the limit.
      EXPECT_EQ(c.Drafts()[0].TextBody, std::string(common::TrimSpace(row.text))) << row.why;
    } else {
      ASSERT_FALSE(added) << row.why;
      EXPECT_EQ(added.error().Text(), row.error) << row.why;
      // A refused text leaves nothing behind in the queue.
      EXPECT_TRUE(c.Drafts().empty()) << row.why;
    }
  }
}

TEST_F(SendControllerTest, QueueHoldsAThousandItems) {
  SendController c = Controller();
  // Every add is asserted, so the refusal below is known to come at item 1001 and not earlier.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.AddTextDraft("t" + std::to_string(i)));
  auto over = c.AddTextDraft("one more");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "Choose at most 1,000 items per transfer.");
  EXPECT_EQ(c.Drafts().size(), 1000u);
  c.RemoveDraftAt(5000);  // out of range: nothing
  // Removing "t1" moves "t2" into index 1, which the check below reads.
  c.RemoveDraftAt(1);
  ASSERT_EQ(c.Drafts().size(), 999u);
  EXPECT_EQ(c.Drafts()[1].TextBody, "t2");  // the others keep their order
  c.ClearDrafts();
  EXPECT_TRUE(c.Drafts().empty());
}

TEST_F(SendControllerTest, PathBatches) {
  testsupport::TempDir dir;
  // Creates a file that holds its own name and returns its path. The stream is a temporary, closed
  // at the end of its statement, so the file is complete before the path is handed out.
  auto touch = [&](const std::string& name) {
    std::ofstream(dir / name) << name;
    return (dir / name).string();
  };
  std::vector<std::string> many;
  for (int i = 0; i < 1200; ++i) many.push_back(touch("f" + std::to_string(i)));
  {
    SendController c = Controller();
    ASSERT_TRUE(c.AddTextDraft("already queued"));
    // Going over the limit does not refuse the whole batch. One text is queued already, so the
    // first 999 paths fit, f0 to f998, and the message tells of the rest. The last slot, index
    // 999, therefore holds f998.
    EXPECT_EQ(c.AddLocalPaths(many), "Choose at most 1,000 items per transfer.");
    const auto drafts = c.Drafts();
    ASSERT_EQ(drafts.size(), 1000u);
    EXPECT_EQ(drafts[1].Name, "f0");
    EXPECT_EQ(drafts[999].Name, "f998");
  }
  {
    SendController c = Controller();
    const std::string a = touch("a.txt"), b = touch("b.txt");
    std::error_code ec;
    // The error code overload is used so that a system without symbolic links reports it in ec
    // instead of throwing.
    std::filesystem::create_symlink(a, dir / "link", ec);
    // Wine makes no symbolic links; the cap above was still checked.
    if (ec) GTEST_SKIP() << "no symbolic links on this system: " << ec.message();
    // The link sits between two ordinary files to show that a refused path is skipped, not the end
    // of the batch: b.txt is still queued, and the message is returned all the same.
    EXPECT_EQ(c.AddLocalPaths({a, (dir / "link").string(), b}),
              "symbolic links are not permitted");
    const auto drafts = c.Drafts();
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].Name, "a.txt");
    EXPECT_EQ(drafts[1].Name, "b.txt");
  }
}

// Runs one send step by step through the model and checks the smoothed speed, then the average
// that takes its place at success.
TEST_F(SendControllerTest, SpeedFromTheModelAndAverageAtTheEnd) {
  struct Step {
    std::chrono::milliseconds at;  // since the send started
    qt::SendState phase;
    std::int64_t acked, sent;  // none reported before the data phase
    double speed;              // after the step
  };
  using St = qt::SendState;
  // Speed is measured on sent bytes, not acknowledged ones. At 1750 ms the new sample is (11000 -
  // 6000) / 0.5 s = 10000, which is blended with the old 20000 into 3500 + 13000 = 16500. At 1800
  // ms only 0.05 s have passed, so the figure stays, and the lower sent count of 9000 is not taken
  // over either.
  const std::vector<Step> steps = {
      {0ms, St::kPreparing, -1, -1, 0},
      {100ms, St::kWaiting, -1, -1, 0},
      {1000ms, St::kSending, 0, 1000, 0},  // the data phase begins: measured from here
      {1100ms, St::kSending, 0, 5000, 0},  // within the first 0.2 s: not yet
      {1250ms, St::kSending, 2000, 6000, 20000},  // (6000 - 1000) / 0.25 s, taken as it is
      {1750ms, St::kSending, 6000, 11000, 0.35 * 10000 + 0.65 * 20000},
      {1800ms, St::kSending, 6000, 9000, 0.35 * 10000 + 0.65 * 20000},  // too soon
  };
  SendController c = Controller();
  AppModel model;
  // The queue holds just 100 bytes while the reports speak of 20000, so the later check on the
  // total can tell the two sources apart.
  ASSERT_TRUE(c.AddTextDraft(std::string(100, 'x')));
  const common::TimePoint t0 = clock_->Now();
  c.StartSendToPeer(Peer("Pixel"));
  ASSERT_EQ(started_.size(), 1u);
  for (const Step& s : steps) {
    // Each time is set from t0 and not added to the last, so the steps read as absolute times.
    clock_->Set(t0 + s.at);
    model.Apply(qt::SendStateChanged{"", s.phase});
    // A value of -1 means that only the state change is reported in this step, with no progress.
    if (s.acked >= 0) {
      qt::TransferProgress p{"", "", qt::Direction::kOutbound, s.acked, 20000, t0 + s.at};
      p.sentBytes = s.sent;
      model.Apply(p);
    }
    // Follow reads the model's entry, so the reports must be applied to the model first. The state
    // change above also makes sure that there is an entry to find.
    c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
    EXPECT_DOUBLE_EQ(c.Snapshot().speedBps, s.speed) << s.at.count();
  }
  EXPECT_EQ(c.Snapshot().accepted, 6000);
  EXPECT_EQ(c.Snapshot().sentBytes, 11000) << "never goes back";
  EXPECT_EQ(c.Snapshot().total, 20000) << "the engine's total replaces the queue's";
  // The start time is that of the first sending state, not of StartSendToPeer. The time spent
  // preparing and waiting for approval would otherwise drag the average down.
  EXPECT_EQ(*c.Snapshot().startedAt, t0 + 1000ms);
  // At success the average over the data phase replaces the smoothed figure.
  clock_->Set(t0 + 3000ms);
  c.Ended("", nullptr);
  // The data phase ran from 1000 to 3000 ms, so 2 s. The whole total counts as delivered at
  // success, although the last report had only 11000 bytes sent: 20000 / 2 = 10000 instead of the
  // smoothed 16500.
  EXPECT_DOUBLE_EQ(c.Snapshot().speedBps, 20000 / 2.0);
}

TEST_F(SendControllerTest, StatusLinesAndOutcomes) {
  SendController c = Controller();
  ASSERT_TRUE(c.AddTextDraft("first"));
  ASSERT_TRUE(c.AddTextDraft("second"));
  c.StartSendToPeer(Peer("Pixel"));
  EXPECT_EQ(c.Snapshot().status, "Preparing and connecting to Pixel\u2026");
  EXPECT_TRUE(c.Snapshot().sending);
  // The queue's own total: "first" has 5 bytes and "second" has 6.
  EXPECT_EQ(c.Snapshot().total, 11);

  // While a send runs: no second send, no removing; a text can still be queued.
  c.StartSendToPeer(Peer("Other"));
  EXPECT_EQ(started_.size(), 1u);
  c.RemoveDraftAt(0);
  c.ClearDrafts();
  EXPECT_EQ(c.Drafts().size(), 2u);
  ASSERT_TRUE(c.AddTextDraft("third"));
  // The items of a send are fixed when it starts, so the later draft shows up in the queue but not
  // in the session.
  EXPECT_EQ(c.Snapshot().items.size(), 2u) << "not part of the running send";

  AppModel model;
  model.Apply(qt::SendStateChanged{"", qt::SendState::kWaiting});
  c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
  EXPECT_EQ(c.Snapshot().status, "Waiting for approval on Pixel\u2026");
  model.Apply(qt::SendStateChanged{"", qt::SendState::kSending});
  c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
  EXPECT_EQ(c.Snapshot().status, "Sending to Pixel\u2026");
  EXPECT_EQ(c.Snapshot().total, 11) << "no total reported yet: the queue's";

  // Failure keeps the queue and names the failure.
  const common::Error declined("declined by receiver");
  c.Ended("", &declined);
  EXPECT_FALSE(c.Snapshot().sending);
  EXPECT_TRUE(c.Snapshot().failed);
  EXPECT_EQ(c.Snapshot().status, "The receiving device declined this request.");
  // The two drafts of the failed send and the one queued meanwhile are all still there for another
  // try.
  EXPECT_EQ(c.Drafts().size(), 3u);
  // Dismissing clears the stage and its status line but not the queue, so the next send below
  // takes the same three drafts.
  c.DismissSendSession();
  EXPECT_FALSE(c.Snapshot().sessionVisible);
  EXPECT_EQ(c.Snapshot().status, "");

  // Success empties the queue, also what was added meanwhile, and stays until dismissed.
  c.StartSendToPeer(Peer("Pixel"));
  ASSERT_TRUE(c.AddTextDraft("during"));
  c.Ended("", nullptr);
  // Taken once, so that all the checks below look at the same state. The status counts the three
  // items the send started with, not "during", which was queued later.
  const SendSnapshot done = c.Snapshot();
  EXPECT_FALSE(done.failed);
  EXPECT_TRUE(done.sessionVisible);
  EXPECT_EQ(done.phase, qt::SendState::kCompleted);
  // No progress was reported for this send; success itself raises the accepted bytes to the total.
  EXPECT_EQ(done.accepted, done.total);
  EXPECT_EQ(done.status, "3 item(s) received and confirmed by Pixel.");
  EXPECT_TRUE(c.Drafts().empty());
  const StageInput stage = OutboundStageInput(done);
  EXPECT_TRUE(stage.completed);
  EXPECT_EQ(stage.confirmed, stage.total);
}

// Follows one send through a broken connection, two retries and a resumed stream, and checks both
// the snapshot and what the stage makes of it.
TEST_F(SendControllerTest, ReconnectingAndResumedSends) {
  using St = qt::SendState;
  struct Step {
    const char* what;
    std::chrono::milliseconds at;
    St phase;
    int attempt;
    std::int64_t resumedAt;
    std::int64_t acked, sent;  // progress after the state change; -1: none
    std::string status;
    double speed;
    std::int64_t shownBytes;  // what the stage reads
    bool transferring, preparing;
    int stageAttempt;
    std::optional<StagePill> pill;
  };
  // While bytes flow the stage shows the sent count, and the second step gives (6000 - 1000) / 1 s
  // = 5000. On a break it falls back to the 4000 acknowledged bytes, since the rest may be lost,
  // and the speed drops to 0. The attempt number reaches the stage only while reconnecting, so it
  // is 0 again when waiting. The resumed stream starts a new speed measurement, and 5000 of 20000
  // gives the 25% in the pill.
  const std::vector<Step> steps = {
      {"bytes flow", 1000ms, St::kSending, 0, 0, 0, 1000, "Sending to Pixel\u2026", 0, 1000, true, false, 0,
       std::nullopt},
      {"a second later", 2000ms, St::kSending, 0, 0, 4000, 6000, "Sending to Pixel\u2026", 5000, 6000, true,
       false, 0, std::nullopt},
      {"broken: the bar keeps what was acknowledged, no speed", 2500ms, St::kReconnecting, 1, 0, -1, -1,
       "Reconnecting\u2026 (attempt 1)", 0, 4000, false, false, 1, std::nullopt},
      {"the next retry", 4500ms, St::kReconnecting, 2, 0, -1, -1, "Reconnecting\u2026 (attempt 2)", 0, 4000,
       false, false, 2, std::nullopt},
      {"connected again, waiting for the receiver", 5000ms, St::kWaiting, 2, 0, -1, -1,
       "Waiting for approval on Pixel\u2026", 0, 4000, false, true, 0, std::nullopt},
      {"the stream continues where the receiver kept the bytes", 5200ms, St::kSending, 2, 5000, 5000, 5000,
       "Sending to Pixel\u2026", 0, 5000, true, false, 0, StagePill{"Resumed at 25%", Tone::kMint}},
  };
  SendController c = Controller();
  ASSERT_TRUE(c.AddTextDraft(std::string(100, 'x')));
  const common::TimePoint t0 = clock_->Now();
  c.StartSendToPeer(Peer("Pixel"));
  AppModel model;
  for (const Step& s : steps) {
    clock_->Set(t0 + s.at);
    qt::SendStateChanged e{"", s.phase};
    // The total comes with each state change, so it is 20000 from the first step on and not the
    // draft's 100 bytes.
    e.totalBytes = 20000;
    e.attempt = s.attempt;
    e.resumedAt = s.resumedAt;
    model.Apply(e);
    if (s.acked >= 0) {
      qt::TransferProgress p{"", "", qt::Direction::kOutbound, s.acked, 20000, t0 + s.at};
      p.sentBytes = s.sent;
      model.Apply(p);
    }
    c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
    const SendSnapshot snap = c.Snapshot();
    const StageInput in = OutboundStageInput(snap);
    EXPECT_EQ(snap.status, s.status) << s.what;
    EXPECT_DOUBLE_EQ(snap.speedBps, s.speed) << s.what;
    EXPECT_EQ(in.confirmed, s.shownBytes) << s.what;
    EXPECT_EQ(in.transferring, s.transferring) << s.what;
    EXPECT_EQ(in.preparing, s.preparing) << s.what;
    EXPECT_EQ(in.attempt, s.stageAttempt) << s.what;
    EXPECT_EQ(ResumePill(in, "en"), s.pill) << s.what;
    // A reconnect does not restart the data phase: the start time stays that of the first step
    // through every later one.
    EXPECT_EQ(*snap.startedAt, t0 + 1000ms) << s.what << ": the data phase began once";
  }
  // In the interface language.
  locales::SetCurrentLocale("de");
  // The status is written in the locale current at the time of Follow, so the switch has to come
  // before it.
  qt::SendStateChanged broken{"", St::kReconnecting};
  broken.attempt = 3;
  model.Apply(broken);
  c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
  EXPECT_EQ(c.Snapshot().status, "Verbindung wird wiederhergestellt\u2026 (Versuch 3)");
  locales::SetCurrentLocale("en");
}

// A record of a broken outbound send with one item of each kind: folder, file and text. Its total
// is the sum of the items, 6000 + 4000 + 12 = 10012, and the resumed send must show that figure.
qt::HistoryRecord InterruptedSend() {
  qt::HistoryRecord r;
  r.ID = "h-broken";
  r.Outbound = true;
  r.PeerName = "Pixel";
  r.State = qt::HistoryState::kInterrupted;
  r.ResumableUntilMilli = 1'800'000'000'000;
  auto item = [](std::string id, qt::ItemKind kind, std::string name, std::int64_t size) {
    qt::HistoryItem i;
    i.TransferID = std::move(id);
    i.Kind = kind;
    i.Name = std::move(name);
    i.SizeBytes = size;
    // The path is built from i.Name because the parameter has been moved from by now.
    i.SavedPath = "/home/u/" + i.Name;
    return i;
  };
  r.Items = {item("t-1", qt::ItemKind::kFolder, "Photos", 6000), item("t-2", qt::ItemKind::kFile, "video.mov", 4000),
             item("t-3", qt::ItemKind::kText, std::string(qt::kSharedTextName), 12)};
  r.TotalBytes = 10'012;
  return r;
}

// Covers the whole life of a Resume: when it is offered, how the resumed send starts and ends, and
// the ways in which the offer goes away again.
TEST_F(SendControllerTest, AnInterruptedSendOffersResumeAndGoesOnFromItsRecord) {
  SendController c = Controller();
  // An empty queue starts nothing, so one draft is needed for the sends below.
  ASSERT_TRUE(c.AddTextDraft("queued"));
  const common::Error broken("connection reset by peer");

  // Which outcomes leave a Resume on the finished stage: the caller names the record only for
  // an interrupted send its receiver keeps.
  struct Row {
    const char* why;
    const common::Error* error;
    std::string resumeID;
    bool resumable;
  };
  // The completed row has to be last. A failure keeps the draft for the next row to send, but
  // success empties the queue, and a row after it would have nothing to start.
  const std::vector<Row> rows = {
      {"interrupted and kept", &broken, "h-broken", true},
      {"interrupted, nothing kept", &broken, "", false},
      {"completed", nullptr, "", false},
  };
  for (const Row& row : rows) {
    c.StartSendToPeer(Peer("Pixel"));
    c.Ended("", row.error, row.resumeID);
    const SendSnapshot s = c.Snapshot();
    EXPECT_EQ(s.resumeID, row.resumeID) << row.why;
    EXPECT_EQ(OutboundStageInput(s).resumable, row.resumable) << row.why;
    // Checks the same fact one stage further: the ID in the snapshot becomes resumable in the
    // stage input, and that becomes the visible button.
    EXPECT_EQ(ComputeStage(OutboundStageInput(s), 0, false).showResume, row.resumable) << row.why;
  }
  // The last row has already ended its send, so this late report finds none running. If it were
  // accepted, a Resume would appear on a completed stage.
  c.Ended("", &broken, "h-broken");
  EXPECT_TRUE(c.Snapshot().resumeID.empty()) << "an outcome of no running send changes nothing";

  // From the record: its items and receiver, a new stage, the queue left alone.
  ASSERT_TRUE(c.AddTextDraft("one"));
  ASSERT_TRUE(c.AddTextDraft("two"));
  const common::TimePoint t0 = clock_->Now();
  ASSERT_TRUE(c.StartResume(InterruptedSend()));
  // Only the record's ID goes to the engine side; the items and the name shown on the stage are
  // read from the record here.
  ASSERT_EQ(resumed_, std::vector<std::string>{"h-broken"});
  // Remembered to show later that a send refused during the resume never reached the first
  // callback.
  const std::size_t newSends = started_.size();
  const SendSnapshot s = c.Snapshot();
  EXPECT_TRUE(s.sending);
  EXPECT_TRUE(s.sessionVisible);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.targetName, "Pixel");
  EXPECT_EQ(s.status, "Preparing and connecting to Pixel\u2026");
  EXPECT_EQ(s.total, 10'012);
  // The clock has not moved since t0, so a resumed send has a start time from the outset.
  EXPECT_EQ(*s.startedAt, t0);
  EXPECT_TRUE(s.resumeID.empty()) << "no Resume while it runs";
  const StageInput in = OutboundStageInput(s);
  ASSERT_EQ(in.rows.size(), 3u);
  EXPECT_EQ(in.rows[0].Name, "Photos");
  EXPECT_EQ(in.rows[0].Kind, qt::ItemKind::kFolder);
  EXPECT_EQ(in.rows[1].SizeBytes, 4000);
  EXPECT_EQ(in.rows[2].Name, "Shared text") << "a sent text is listed by its record's name";
  // The two drafts queued just before are neither sent nor removed by the resume.
  EXPECT_EQ(c.Drafts().size(), 2u);

  // One send at a time.
  EXPECT_FALSE(c.StartResume(InterruptedSend()));
  c.StartSendToPeer(Peer("Other"));
  EXPECT_EQ(resumed_.size(), 1u);
  EXPECT_EQ(started_.size(), newSends);

  // It follows the engine's reports like any send, and its success keeps the queue.
  AppModel model;
  qt::SendStateChanged sending{"", qt::SendState::kSending, "Pixel", 10'012};
  // 5000 of 10012 bytes is 49.9%, which the pill rounds to 50%.
  sending.resumedAt = 5000;
  model.Apply(sending);
  c.Follow(*model.FindTransfer(qt::Direction::kOutbound, ""));
  EXPECT_EQ(ResumePill(OutboundStageInput(c.Snapshot()), "en"), (StagePill{"Resumed at 50%", Tone::kMint}));
  c.Ended("", nullptr);
  EXPECT_EQ(c.Snapshot().status, "3 item(s) received and confirmed by Pixel.");
  EXPECT_EQ(c.Drafts().size(), 2u) << "a resumed send took nothing from the queue";

  // Broken again: Resume again, until dismissed.
  ASSERT_TRUE(c.StartResume(InterruptedSend()));
  c.Ended("", &broken, "h-broken");
  EXPECT_TRUE(c.Snapshot().failed);
  EXPECT_EQ(c.Snapshot().status, "Could not reach the device or the connection dropped.");
  EXPECT_EQ(c.Snapshot().resumeID, "h-broken");
  // Dismissing drops the resume ID together with the stage, so the stage input no longer reports
  // the send as resumable.
  c.DismissSendSession();
  EXPECT_TRUE(c.Snapshot().resumeID.empty());
  EXPECT_FALSE(OutboundStageInput(c.Snapshot()).resumable);

  // Its time ran out while the stage showed it: the rest of the stage stays.
  ASSERT_TRUE(c.StartResume(InterruptedSend()));
  c.Ended("", &broken, "h-broken");
  ASSERT_TRUE(ComputeStage(OutboundStageInput(c.Snapshot()), 0, false).showResume);
  // Unlike a dismissal, this takes away only the Resume button; the failure stays on view.
  c.DropResume();
  EXPECT_FALSE(ComputeStage(OutboundStageInput(c.Snapshot()), 0, false).showResume);
  EXPECT_TRUE(c.Snapshot().failed);
  EXPECT_TRUE(c.Snapshot().sessionVisible);
}

// Ends a send in English, switches to German and checks that the finished status is worded anew.
// The outcome must be remembered for that, as the English sentence alone could not be translated.
TEST_F(SendControllerTest, AFinishedSendsStatusFollowsTheInterfaceLanguage) {
  const common::Error broken("connection reset by peer");
  const common::Error cancelled = common::Error::Cancelled("transfer cancelled");
  struct Row {
    const char* why;
    std::string pin;  // a PIN send when not empty
    const common::Error* error;
    std::string en, de;
  };
  // The PIN rows leave their expected texts empty because those are worked out from the message
  // catalog further down.
  const std::vector<Row> rows = {
      {"failed", "", &broken, "Could not reach the device or the connection dropped.",
       "Das Gerät ist nicht erreichbar oder die Verbindung wurde unterbrochen."},
      {"completed", "", nullptr, "1 item(s) received and confirmed by Pixel.",
       "1 Element(e) von Pixel empfangen und bestätigt."},
      {"a PIN nobody answered", "123456", &broken, "", ""},
      {"a PIN send cancelled", "123456", &cancelled, "", ""},
  };
  for (const Row& row : rows) {
    // Each row ends in German, so the locale has to be put back before the next one starts.
    locales::SetCurrentLocale("en");
    SendController c = Controller();
    ASSERT_TRUE(c.AddTextDraft("note"));
    if (row.pin.empty()) {
      c.StartSendToPeer(Peer("Pixel"));
    } else {
      ASSERT_TRUE(c.StartSendWithCode(row.pin));
    }
    c.Ended("", row.error);
    const std::string en = c.Snapshot().status;
    locales::SetCurrentLocale("de");
    // Changing the locale is followed by this call before the status is read again; it rewrites
    // the line from the outcome the send ended with.
    c.Retranslate();
    const std::string de = c.Snapshot().status;
    if (row.pin.empty()) {
      EXPECT_EQ(en, row.en) << row.why;
      EXPECT_EQ(de, row.de) << row.why;
    } else {
      // The same words as the send ended with, now in German.
      locales::SetCurrentLocale("de");
      // A PIN send that fails is reported as an unusable code, except when it was cancelled: then
      // it keeps the ordinary wording for a cancellation.
      const std::string want = row.error->IsCancelled() ? formatSendError("de", row.error)
                                                        : locales::FormatMessage("de", "errInvalidCode");
      EXPECT_EQ(de, want) << row.why;
      // Guards against both texts being the same, which would let the check above pass without any
      // translation.
      EXPECT_NE(de, en) << row.why;
    }
    // Dismissed, nothing is written again.
    c.DismissSendSession();
    // With no finished send on the stage there is nothing to word again, so the status must stay
    // empty and not bring the old line back.
    c.Retranslate();
    EXPECT_EQ(c.Snapshot().status, "") << row.why;
  }
  // The locale outlasts the test, so it is put back for whatever runs next.
  locales::SetCurrentLocale("en");
}

TEST_F(SendControllerTest, CodesAndPins) {
  SendController c = Controller();
  struct Row {
    const char* input;
    bool valid;
  };
  // Too few digits, letters, and a guest prefix with nothing or no valid base64 after it are all
  // refused with the same message. Spaces around and between the digits do no harm, so the last
  // row counts as six digits.
  const std::vector<Row> rows = {
      {"12345", false}, {"abc def", false}, {"kestrava-guest-v1:", false},
      {"kestrava-guest-v1:not-base64!", false}, {" 123 456 ", true},
  };
  for (const Row& row : rows) {
    // The queue is still empty here, so this looks at the code alone: a well-formed one returns
    // success even though there is nothing to send.
    auto r = c.StartSendWithCode(row.input);
    if (row.valid) {
      EXPECT_TRUE(r) << row.input;
    } else {
      ASSERT_FALSE(r) << row.input;
      EXPECT_EQ(r.error().Text(),
                "Invalid or expired connection code. Generate a fresh code on the receiving "
                "device.")
          << row.input;
    }
  }
  EXPECT_TRUE(started_.empty()) << "an empty queue starts nothing";

  ASSERT_TRUE(c.AddTextDraft("hello"));
  ASSERT_TRUE(c.StartSendWithCode(" 123-456 "));
  ASSERT_EQ(started_.size(), 1u);
  // The engine gets the bare digits, with spaces and hyphen removed, while the target name below
  // keeps the hyphen as typed and loses only the outer spaces. std::get throws if the target is of
  // another kind, which would fail the test.
  EXPECT_EQ(std::get<qt::PinTarget>(started_[0].target).digits, "123456");
  EXPECT_EQ(c.Snapshot().status, "Connecting\u2026");
  EXPECT_EQ(c.Snapshot().targetName, "123-456");
  // Nobody answered: the code is reported unusable, whatever the lookup's words.
  const common::Error silent("no device answered the connection code");
  c.Ended("", &silent);
  EXPECT_TRUE(c.Snapshot().failed);
  EXPECT_EQ(c.Snapshot().status,
            "Invalid or expired connection code. Generate a fresh code on the receiving device.");
  // A code that nobody answered leaves the draft queued, so it can be sent again with a fresh
  // code.
  EXPECT_EQ(c.Drafts().size(), 1u);
}

}  // namespace
}  // namespace kestrava::appmodel
