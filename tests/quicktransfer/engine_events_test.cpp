// Two engines over loopback, watched only through their events: everything a front end shows
// of a send and a receive (states, bytes, totals, names, where items went, the outcome) must be
// learnable from the events alone and agree with what each side's history records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/support/engine_side.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsender::Side;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Large enough for several acknowledgements and progress events.
constexpr std::size_t kFileBytes = 5 * 1024 * 1024 + 123;

// What a front end knows of one transfer when it reads nothing but events.
struct Seen {
  // Empty until an event names it. A receive learns it from its start, a send only from its end,
  // since the send state branch in fold never sets it.
  std::string historyID;
  std::string peerName;
  // The -1 in this and the next two figures means that no event has given it yet. A first report
  // of 0 therefore still counts as growth, and fold skips the changed-total check while the total
  // is negative.
  std::int64_t totalBytes = -1;
  std::int64_t confirmedBytes = -1;
  std::int64_t sentBytes = -1;
  HistoryState state = HistoryState::kUnknown;
  // Keyed by transfer ID and filled only from the end event, so it stays empty for a transfer
  // still running.
  std::map<std::string, fs::path> savedPaths;
  std::vector<SendState> sendStates;
  std::string problem;  // the first inconsistency among the events themselves
};

// Keeps the first problem only: one bad figure often upsets the checks after it, and the first
// message points nearest the cause.
void note(Seen& s, const std::string& problem) {
  if (s.problem.empty()) s.problem = problem;
}

// Folds one transfer's events as a front end would, checking on the way that the figures only
// grow and never pass the total.
Seen fold(const std::vector<EngineEvent>& events, Direction direction, const std::string& id) {
  // Events are taken in list order, and those that belong to another transfer or direction fall
  // through every branch. An inbound transfer is matched by session ID, an outbound one by the
  // send's own ID.
  Seen s;
  for (const EngineEvent& e : events) {
    if (const auto* st = std::get_if<SendStateChanged>(&e); st && st->sendID == id) {
      s.sendStates.push_back(st->state);
      // A state event may come without a name or a total. Such an event leaves the last known
      // value in place instead of wiping it.
      if (!st->peerName.empty()) s.peerName = st->peerName;
      if (st->totalBytes > 0) s.totalBytes = st->totalBytes;
    } else if (const auto* started = std::get_if<ReceiveStarted>(&e);
               started && started->session.SessionID == id) {
      s.historyID = started->session.HistoryID;
      s.peerName = started->session.SenderName;
      s.totalBytes = started->session.TotalBytes;
      s.state = started->session.State;
    } else if (const auto* p = std::get_if<TransferProgress>(&e);
               p && p->direction == direction &&
               (direction == Direction::kInbound ? p->sessionID : p->id) == id) {
      // Equal figures pass, so a repeated report is no fault. Only a drop in either figure is.
      if (p->confirmedBytes < s.confirmedBytes || p->sentBytes < s.sentBytes) {
        note(s, "progress went backwards");
      }
      if (p->confirmedBytes > p->sentBytes) note(s, "more confirmed than sent");
      if (p->sentBytes > p->totalBytes) note(s, "more sent than the total");
      if (s.totalBytes >= 0 && p->totalBytes != s.totalBytes) note(s, "the total changed");
      s.confirmedBytes = p->confirmedBytes;
      s.sentBytes = p->sentBytes;
      s.totalBytes = p->totalBytes;
      // Any progress puts the state back to running. A progress event arriving after the end would
      // thus leave kRunning here and fail the tests' comparison with the completed record.
      s.state = HistoryState::kRunning;
    } else if (const auto* end = std::get_if<TransferEnded>(&e);
               end && end->direction == direction &&
               (direction == Direction::kInbound ? end->sessionID : end->id) == id) {
      // Compares only when an earlier event gave an ID, which in practice checks a receive's end
      // against its start.
      if (!s.historyID.empty() && end->historyID != s.historyID) note(s, "history id changed");
      s.historyID = end->historyID;
      s.peerName = end->peerName;
      s.state = end->state;
      s.confirmedBytes = end->confirmedBytes;
      // Unlike the progress check, this one has no guard for -1, so an end that no earlier event
      // gave a total for is noted as a problem. The end's total is not stored, and sentBytes is
      // left alone too, so after the fold it still shows what the last progress event said.
      if (end->totalBytes != s.totalBytes) note(s, "the outcome's total differs");
      s.savedPaths = end->savedPaths;
    }
  }
  return s;
}

// Returns a copy of the record, or nothing when no record has that ID. The tests assert on the
// result before they read it.
std::optional<HistoryRecord> recordOf(const Engine& engine, const std::string& id) {
  for (auto& r : engine.HistoryRecords()) {
    if (r.ID == id) return r;
  }
  return std::nullopt;
}

// Builds the same map the events carry, so the two can be compared with ==. Items without a saved
// path are left out: a file and a text give one entry, not two.
std::map<std::string, fs::path> savedPathsOf(const HistoryRecord& r) {
  std::map<std::string, fs::path> out;
  for (const HistoryItem& i : r.Items) {
    if (!i.SavedPath.empty()) out[i.TransferID] = sysplatform::fsatomic::PathFromUTF8(i.SavedPath);
  }
  return out;
}

class EngineEventsTest : public testsender::TwoEngines {
 protected:
  // Offers two items from tx to rx: the file of 5,243,003 bytes and an 8-byte text, 5,243,011 in
  // all. The tests write that sum as kFileBytes + 8, so a change to the text must change the 8 as
  // well.
  SendHandle sendFileAndText() {
    const fs::path src = tmp_ / "film.bin";
    std::string content(kFileBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteFile(src, content);
    SendRequest req;
    req.items.push_back(*PrepareDraftItem(src.string()));
    req.items.push_back(*PrepareTextDraftItem("the film"));
    // The certificate hash is read from the running receiver, so rx.engine must be up before this
    // is called. "Den" is the name the sending side is later expected to report and record for its
    // peer.
    req.target = DirectTarget{"127.0.0.1", rx.engine->ReceiverPort(),
                              rx.engine->Identity()->CertSHA256Hex(), "Den"};
    return tx.engine->Send(std::move(req));
  }

};

TEST_F(EngineEventsTest, ASendAndAReceiveSeenOnlyThroughEventsGiveTheHistoryFigures) {
  const SendHandle send = sendFileAndText();
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  // Approval takes both the session ID and the manifest hash, as the offer event delivered them.
  ASSERT_TRUE(rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                 ConflictDecision::kKeepBoth));
  // Both ends are awaited before anything is folded, because each side reports its own and a fold
  // made earlier could miss the last events.
  ASSERT_TRUE(tx.await<TransferEnded>());
  ASSERT_TRUE(rx.await<TransferEnded>());
  const std::string sessionID = offer->offer.SessionID;

  // The receiving side.
  const Seen in = fold(rx.seen, Direction::kInbound, sessionID);
  EXPECT_EQ(in.problem, "");
  auto inRecord = recordOf(*rx.engine, in.historyID);
  ASSERT_TRUE(inRecord) << "the history id learnt from the events names a record";
  EXPECT_FALSE(inRecord->Outbound);
  EXPECT_EQ(in.state, inRecord->State);
  EXPECT_EQ(in.state, HistoryState::kCompleted);
  EXPECT_EQ(in.totalBytes, inRecord->TotalBytes);
  EXPECT_EQ(in.confirmedBytes, inRecord->ConfirmedBytes);
  // On the receiving side, the sent figure of the last progress event has to equal what the record
  // counts as confirmed.
  EXPECT_EQ(in.sentBytes, inRecord->ConfirmedBytes) << "the last progress reached the end";
  EXPECT_EQ(in.peerName, inRecord->PeerName);
  EXPECT_EQ(in.savedPaths, savedPathsOf(*inRecord));
  // Two items were sent but only the file has a path.
  ASSERT_EQ(in.savedPaths.size(), 1u);
  EXPECT_EQ(fs::file_size(in.savedPaths.begin()->second), kFileBytes);

  // The receive's start told the screen where it saves, and its summary what it saved.
  auto started = rx.await<ReceiveStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->session.ReceiveDir, rx.engine->ReceiveDir());
  EXPECT_EQ(started->session.State, HistoryState::kRunning);
  auto summary = rx.await<ReceiveSummaryChanged>();
  ASSERT_TRUE(summary);
  ASSERT_TRUE(summary->summary);
  EXPECT_EQ(summary->summary->SessionID, sessionID);
  EXPECT_EQ(summary->summary->HistoryID, inRecord->ID);
  EXPECT_EQ(summary->summary->State, inRecord->State);
  EXPECT_EQ(summary->summary->ConfirmedBytes, inRecord->ConfirmedBytes);
  EXPECT_EQ(summary->summary->SavedPaths, savedPathsOf(*inRecord));
  EXPECT_TRUE(summary->summary->CompletedAt.has_value());
  const auto snapshot = rx.engine->CompletedReceiveSummary();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(summary->summary->HistoryID, snapshot->HistoryID)
      << "the event says what the engine's snapshot says";
  EXPECT_EQ(summary->summary->SavedPaths, snapshot->SavedPaths);

  // The sending side.
  const Seen out = fold(tx.seen, Direction::kOutbound, send.ID());
  EXPECT_EQ(out.problem, "");
  auto outRecord = recordOf(*tx.engine, out.historyID);
  ASSERT_TRUE(outRecord);
  EXPECT_TRUE(outRecord->Outbound);
  EXPECT_EQ(out.state, outRecord->State);
  EXPECT_EQ(out.state, HistoryState::kCompleted);
  EXPECT_EQ(out.totalBytes, outRecord->TotalBytes);
  EXPECT_EQ(out.confirmedBytes, outRecord->ConfirmedBytes);
  EXPECT_EQ(out.sentBytes, outRecord->TotalBytes) << "the last progress reached the end";
  EXPECT_EQ(out.peerName, outRecord->PeerName);
  EXPECT_EQ(out.peerName, "Den");
  // Every state event is pushed in order, so the whole list must match: a repeated state or a
  // reconnect in between would fail here.
  EXPECT_EQ(out.sendStates,
            (std::vector<SendState>{SendState::kResolving, SendState::kPreparing,
                                    SendState::kWaiting, SendState::kSending,
                                    SendState::kCompleted}));
  EXPECT_GE(tx.count<TransferProgress>(), 2u) << "the bytes were reported while they flowed";

  // Both sides agree about the transfer itself.
  EXPECT_EQ(in.totalBytes, out.totalBytes);
  EXPECT_EQ(in.confirmedBytes, out.confirmedBytes);
  EXPECT_EQ(in.totalBytes, static_cast<std::int64_t>(kFileBytes + 8));
}

// The figures the send handle's Status gives are in the events too, while the send runs.
TEST_F(EngineEventsTest, TheSendStateEventsCarryTheReceiverAndTheTotal) {
  const SendHandle send = sendFileAndText();
  auto waiting = tx.await<SendStateChanged>(
      [](const SendStateChanged& s) { return s.state == SendState::kWaiting; });
  ASSERT_TRUE(waiting);
  // Nobody approves the offer in this test, so the send is still waiting while its status is read
  // and compared with the event.
  const auto status = send.Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(waiting->peerName, status->peerName);
  EXPECT_EQ(waiting->totalBytes, status->totalBytes);
  EXPECT_EQ(waiting->totalBytes, static_cast<std::int64_t>(kFileBytes + 8));
  send.Cancel();
  ASSERT_TRUE(tx.await<TransferEnded>());
}

// A trusted sender's offer is approved at once: the offer, then its start, each once.
TEST_F(EngineEventsTest, AnAutoAcceptedOfferIsReportedOnceAndThenItsStart) {
  ASSERT_TRUE(rx.engine->TrustPeer(tx.engine->Identity()->CertSHA256Hex(), "sender", ""));
  // The trust change is awaited before the send starts, so the offer meets a receiver that already
  // trusts the sender. Nothing below calls Approve.
  auto trusted = rx.await<SettingsChanged>();
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(IsTrustedIn(trusted->settings, tx.engine->Identity()->CertSHA256Hex()))
      << "a trust change is learnt from the settings event";
  const SendHandle send = sendFileAndText();
  ASSERT_TRUE(rx.await<TransferEnded>());
  ASSERT_TRUE(tx.await<TransferEnded>());
  // Counted only after both sides have ended, so a duplicate reported during the transfer would
  // show. The two asserts also make sure that the searches below find something to dereference.
  ASSERT_EQ(rx.count<OfferArrived>(), 1u);
  ASSERT_EQ(rx.count<ReceiveStarted>(), 1u);
  // These iterators hold only while rx.seen does not grow, so no await should come between the
  // searches and their last use.
  const auto offerAt = std::find_if(rx.seen.begin(), rx.seen.end(), [](const EngineEvent& e) {
    return std::holds_alternative<OfferArrived>(e);
  });
  const auto startAt = std::find_if(rx.seen.begin(), rx.seen.end(), [](const EngineEvent& e) {
    return std::holds_alternative<ReceiveStarted>(e);
  });
  EXPECT_LT(offerAt, startAt);
  EXPECT_TRUE(std::get<OfferArrived>(*offerAt).autoAccepted);
  EXPECT_EQ(std::get<ReceiveStarted>(*startAt).session.SessionID,
            std::get<OfferArrived>(*offerAt).offer.SessionID);
}

// An offer reaches the old incoming callback once, fed from its event, and a dismissed summary
// and a new receive folder are reported.
TEST_F(EngineEventsTest, TheOldCallbackFollowsTheEventAndFolderAndSummaryChangesAreReported) {
  std::mutex mu;
  std::vector<std::string> incoming;
  // The running receiver is released before its replacement starts, so the two never run side by
  // side. The new one is started with the incoming callback set.
  rx.engine.reset();
  auto restarted = StartEngine(
      tmp_ / "cfg-receiver", nullptr,
      [&](const PendingOffer& o) {
        std::lock_guard lock(mu);
        incoming.push_back(o.SessionID);
      },
      testsupport::LoopbackEngineEnvironment(tmp_ / "receiver", "receiver"));
  ASSERT_TRUE(restarted);
  rx.engine = std::move(*restarted);

  const SendHandle send = sendFileAndText();
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  {
    std::lock_guard lock(mu);
    // The callback must already have run by the time the event is handed out, since there is no
    // further wait before this check.
    EXPECT_EQ(incoming, std::vector<std::string>{offer->offer.SessionID});
  }
  // A new folder holding one of the offered names: the offer comes again with its conflict.
  const fs::path other = tmp_ / "elsewhere";
  fs::create_directories(other);
  // The clashing file has to be in place before the folder is switched, because the conflict is
  // looked for when the offer is inspected again.
  WriteFile(other / "film.bin", "older");
  ASSERT_TRUE(rx.engine->SetReceiveDir(other.string()));
  auto moved = rx.await<ReceiveFolderChanged>();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->folder, other);
  // The condition passes over the first offer event, which had no conflict, and waits for the
  // second.
  auto again = rx.await<OfferArrived>(
      [](const OfferArrived& o) { return !o.offer.Conflicts.empty(); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->offer.SessionID, offer->offer.SessionID);
  EXPECT_EQ(rx.count<OfferArrived>(), 2u);
  ASSERT_EQ(again->offer.Conflicts.size(), 1u);
  EXPECT_EQ(again->offer.Conflicts[0].Name, "film.bin");
  EXPECT_EQ(again->refusal, "");

  // The first event's session ID and manifest hash still approve the offer: changing the folder
  // changed neither. Keeping both means the older film.bin must survive, which is checked below.
  ASSERT_TRUE(rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                 ConflictDecision::kKeepBoth));
  ASSERT_TRUE(rx.await<TransferEnded>());
  auto summary = rx.await<ReceiveSummaryChanged>();
  ASSERT_TRUE(summary && summary->summary);
  EXPECT_EQ(summary->summary->ReceiveDir, other);
  rx.engine->DismissReceiveSummary();
  // A dismissal is reported as a summary event without a summary. The condition is needed because
  // the completed receive already sent one that has a value, which makes two in all.
  auto dismissed = rx.await<ReceiveSummaryChanged>(
      [](const ReceiveSummaryChanged& e) { return !e.summary.has_value(); });
  ASSERT_TRUE(dismissed);
  EXPECT_EQ(rx.count<ReceiveSummaryChanged>(), 2u);
  EXPECT_EQ(ReadFile(other / "film.bin"), "older");
  std::lock_guard lock(mu);
  EXPECT_EQ(incoming.size(), 1u) << "the re-inspected offer does not prompt again";
  (void)send;
}

}  // namespace
}  // namespace kestrava::quicktransfer
