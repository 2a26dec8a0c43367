// A send that ran out of retries, taken up again through the engine: the ticket it leaves, the
// same manifest offered again from where the receiver stands, the one history record, and the
// ends of a send that cannot go on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/support/engine_side.hpp"
#include "quicktransfer/support/scripted_receiver.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::int64_t kMiB = 1'048'576;

std::string patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + i / 4099);
  return out;
}

class EngineResumeSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = testsupport::LoopbackEngineEnvironment(tmp_ / "sender", "sender");
    env.clock = clock_;
    auto e = StartEngine(configDir(), nullptr, nullptr, env);
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    tx.engine = std::move(*e);
  }

  fs::path configDir() const { return tmp_ / "cfg-sender"; }
  fs::path ticketFile(const std::string& id) const {
    return configDir() / kResumeTicketsDirName / (id + ".json");
  }

  std::optional<HistoryRecord> record(const std::string& id) const {
    for (const auto& r : tx.engine->HistoryRecords()) {
      if (r.ID == id) return r;
    }
    return std::nullopt;
  }

  std::optional<TransferEnded> endOf(const SendHandle& send) {
    return tx.await<TransferEnded>([&](const TransferEnded& e) { return e.id == send.ID(); });
  }

  struct GaveUp {
    std::string historyID;  // empty when the send did not end as it should
    int port = 0;           // where the receiver was
    std::string digest;     // of the manifest it was offered
  };

  // A send of `content` and a text that breaks at 2 MiB; the receiver then goes away for good
  // and the clock jumps past the retry window, so the send gives up.
  GaveUp sendThatGivesUp(const std::string& content) {
    testreceiver::Script script;
    script.resumeJSON = "true";
    script.breakAfter = 2 * kMiB;
    testreceiver::FakeReceiver rx(script);
    WriteFile(src_, content);
    SendRequest req;
    req.items.push_back(*PrepareDraftItem(src_.string()));
    req.items.push_back(*PrepareTextDraftItem("and the key is under the mat"));
    const TargetEndpoint at = rx.Target();
    req.target = DirectTarget{at.Host, at.Port, at.CertSHA256, "Desk"};
    const SendHandle send = tx.engine->Send(std::move(req));
    const auto reconnecting = tx.await<SendStateChanged>([&](const SendStateChanged& e) {
      return e.sendID == send.ID() && e.state == SendState::kReconnecting;
    });
    EXPECT_TRUE(reconnecting);
    rx.stop();
    clock_->Advance(121s);
    const auto ended = endOf(send);
    EXPECT_TRUE(ended);
    if (!ended) return {};
    EXPECT_EQ(ended->state, HistoryState::kInterrupted) << ended->reason;
    std::lock_guard lk(rx.seen().mu);
    return {ended->historyID, at.Port, rx.seen().digest};
  }

  // The receiver back at `port`, resuming.
  static testreceiver::Script backAt(int port) {
    testreceiver::Script script;
    script.resumeJSON = "true";
    script.listenAddress = "127.0.0.1:" + std::to_string(port);
    return script;
  }

  TempDir tmp_;
  std::shared_ptr<common::ManualClock> clock_ =
      std::make_shared<common::ManualClock>(std::chrono::system_clock::now());
  fs::path src_ = tmp_ / "film.bin";
  testsender::Side tx;
};

TEST_F(EngineResumeSendTest, ASendThatGaveUpGoesOnLaterFromWhereTheReceiverStands) {
  const std::string content = patterned(6 * kMiB);
  const GaveUp gave = sendThatGivesUp(content);
  const std::string& historyID = gave.historyID;
  ASSERT_FALSE(historyID.empty());
  const auto broken = record(historyID);
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->Resumable(clock_->NowMilli()));
  EXPECT_TRUE(fs::exists(ticketFile(historyID)));
  const std::int64_t kept = broken->ConfirmedBytes;
  EXPECT_GE(kept, 2 * kMiB);

  // The receiver is back at the same address, holding what it acknowledged.
  testreceiver::Script back = backAt(gave.port);
  back.acceptedOffset = kept;
  testreceiver::FakeReceiver again(back);
  const SendHandle send = tx.engine->ResumeSend(historyID);
  const auto ended = endOf(send);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, HistoryState::kCompleted) << ended->reason;
  EXPECT_EQ(ended->historyID, historyID) << "the same record goes on";
  {
    std::lock_guard lk(again.seen().mu);
    EXPECT_EQ(again.seen().digest, gave.digest) << "the same manifest is offered";
    EXPECT_EQ(again.seen().firstDataOffset, kept);
    EXPECT_EQ(again.seen().received, (content + "and the key is under the mat").substr(kept));
  }
  const auto status = send.Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->resumedAt, kept);
  EXPECT_EQ(status->itemCount, 2u);
  const auto done = record(historyID);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->State, HistoryState::kCompleted);
  EXPECT_EQ(done->ResumableUntilMilli, 0);
  EXPECT_EQ(tx.engine->HistoryRecords().size(), 1u);
  EXPECT_FALSE(fs::exists(ticketFile(historyID))) << "a finished send needs no ticket";
}

TEST_F(EngineResumeSendTest, AReceiverStillAwayLeavesTheSendResumable) {
  const std::string historyID = sendThatGivesUp(patterned(4 * kMiB)).historyID;
  ASSERT_FALSE(historyID.empty());
  const auto before = record(historyID);
  ASSERT_TRUE(before);

  const SendHandle send = tx.engine->ResumeSend(historyID);
  const auto ended = endOf(send);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, HistoryState::kInterrupted);
  EXPECT_TRUE(ended->reason.starts_with("could not connect to receiver: ")) << ended->reason;
  const auto after = record(historyID);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ResumableUntilMilli, before->ResumableUntilMilli)
      << "the receiver's keep did not start again";
  EXPECT_EQ(after->ConfirmedBytes, before->ConfirmedBytes);
  EXPECT_TRUE(fs::exists(ticketFile(historyID)));
}

TEST_F(EngineResumeSendTest, ASendIsTakenUpOnceAtATime) {
  const GaveUp gave = sendThatGivesUp(patterned(4 * kMiB));
  const std::string& historyID = gave.historyID;
  ASSERT_FALSE(historyID.empty());

  // The receiver is back and asks the user this time, who has not answered yet.
  testreceiver::Script back = backAt(gave.port);
  back.states = {"AWAITING_APPROVAL"};
  testreceiver::FakeReceiver again(back);
  const SendHandle taken = tx.engine->ResumeSend(historyID);
  ASSERT_TRUE(tx.await<SendStateChanged>([&](const SendStateChanged& e) {
    return e.sendID == taken.ID() && e.state == SendState::kWaiting;
  }));
  const SendHandle twice = tx.engine->ResumeSend(historyID);
  const auto refused = endOf(twice);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->state, HistoryState::kFailed);
  EXPECT_EQ(refused->reason, "this send is already being resumed");
  EXPECT_TRUE(refused->historyID.empty()) << "the record is the first take's";

  taken.Cancel();
  const auto cancelled = endOf(taken);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->state, HistoryState::kCancelled);
  // The receiver was told, so it keeps nothing: neither does this side.
  const auto after = record(historyID);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Resumable(clock_->NowMilli()));
  EXPECT_FALSE(fs::exists(ticketFile(historyID)));
}

TEST_F(EngineResumeSendTest, ASendThatCannotGoOnFailsAndLosesItsMark) {
  const std::string historyID = sendThatGivesUp(patterned(4 * kMiB)).historyID;
  ASSERT_FALSE(historyID.empty());

  // The file was written since: its bytes are no longer what the receiver holds a part of.
  WriteFile(src_, patterned(4 * kMiB - 1));
  const SendHandle changed = tx.engine->ResumeSend(historyID);
  const auto ended = endOf(changed);
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->state, HistoryState::kCompleted);
  EXPECT_EQ(ended->reason, "selected file changed during transfer");
  const auto after = record(historyID);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->State, HistoryState::kInterrupted);
  EXPECT_EQ(after->ErrorMessage, "selected file changed during transfer");
  EXPECT_FALSE(after->Resumable(clock_->NowMilli()));
  EXPECT_FALSE(fs::exists(ticketFile(historyID)));

  // Nothing to take up any more, nor for an id that names no send.
  for (const std::string& id : {historyID, std::string("7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f"),
                               std::string("../settings")}) {
    const SendHandle none = tx.engine->ResumeSend(id);
    const auto noEnd = endOf(none);
    ASSERT_TRUE(noEnd) << id;
    EXPECT_EQ(noEnd->state, HistoryState::kFailed) << id;
    EXPECT_EQ(noEnd->reason, kNothingToResume) << id;
  }
}

TEST_F(EngineResumeSendTest, AtStartExpiredTicketsGoAndTheirRecordsLoseTheirMark) {
  const std::string historyID = sendThatGivesUp(patterned(4 * kMiB)).historyID;
  ASSERT_FALSE(historyID.empty());
  ASSERT_TRUE(tx.engine->Flush().has_value());
  ASSERT_TRUE(tx.engine->Close().has_value());
  tx.engine.reset();

  // A day later than the receiver keeps anything.
  clock_->Advance(25h);
  auto env = testsupport::LoopbackEngineEnvironment(tmp_ / "sender", "sender");
  env.clock = clock_;
  auto e = StartEngine(configDir(), nullptr, nullptr, env);
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  tx.engine = std::move(*e);
  EXPECT_FALSE(fs::exists(ticketFile(historyID)));
  const auto after = record(historyID);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->State, HistoryState::kInterrupted);
  EXPECT_EQ(after->ResumableUntilMilli, 0);
}

}  // namespace
}  // namespace kestrava::quicktransfer
