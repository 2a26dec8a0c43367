// Two engines in one process over loopback: sends started through the engine with a handle, the
// receiving engine's decisions, and the events both report, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/send/digest_cache.hpp"
#include "quicktransfer/support/engine_side.hpp"
#include "quicktransfer/support/scripted_receiver.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsender::Side;

// Drives a sending engine (tx) and a receiving engine (rx) against each other and compares the
// events each reports. A typical test starts a send, awaits OfferArrived on the receiver, answers
// it by session ID and manifest hash, then awaits TransferEnded on both sides. The awaits come
// before the checks on tx.seen and rx.seen, because those logs hold only what has been collected
// so far. One test puts a scripted receiver in place of rx to break the stream; others plant a
// wrong digest, use unusable targets or destroy the sender during a send.
class EngineSendTest : public testsender::TwoEngines {
 protected:
  // With file content the request holds the file first and the text second; with an empty string
  // it holds only the text, so this helper cannot send an empty file.
  SendHandle sendText(std::string text, std::string fileContent = "") {
    SendRequest req;
    if (!fileContent.empty()) {
      const fs::path src = tmp_ / "report.txt";
      WriteFile(src, fileContent);
      req.items.push_back(*PrepareDraftItem(src.string()));
    }
    req.items.push_back(*PrepareTextDraftItem(text));
    // Port and certificate hash are read from the running receiver, so rx must be up before this
    // is called.
    req.target = DirectTarget{"127.0.0.1", rx.engine->ReceiverPort(),
                              rx.engine->Identity()->CertSHA256Hex()};
    return tx.engine->Send(std::move(req));
  }

  // Filters the collected events by send ID and keeps repeats, so a reconnect shows kWaiting and
  // kSending twice. It does not wait: call it after awaiting TransferEnded, or the list may be
  // short.
  std::vector<SendState> sendStates(const std::string& id) const {
    std::vector<SendState> out;
    for (const auto& e : tx.seen) {
      if (const auto* s = std::get_if<SendStateChanged>(&e); s && s->sendID == id) {
        out.push_back(s->state);
      }
    }
    return out;
  }

};

TEST_F(EngineSendTest, ApprovedSendReportsEveryStepOnBothSides) {
  const SendHandle send = sendText("hello there", "file body");
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  // The offer has to wait for an answer here, which is why it is then found among the pending ones
  // and can be approved by hand.
  EXPECT_FALSE(offer->autoAccepted);
  EXPECT_EQ(offer->offer.SenderName, "sender");
  ASSERT_EQ(rx.engine->PendingOffers().size(), 1u);
  ASSERT_TRUE(rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                 ConflictDecision::kKeepBoth));

  auto outbound = tx.await<TransferEnded>();
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->id, send.ID());
  EXPECT_EQ(outbound->direction, Direction::kOutbound);
  EXPECT_EQ(outbound->state, HistoryState::kCompleted);
  EXPECT_EQ(outbound->reason, "");
  // The two are compared with each other and not with a number, so the check does not depend on
  // how the text item is counted.
  EXPECT_EQ(outbound->confirmedBytes, outbound->totalBytes);
  EXPECT_FALSE(outbound->historyID.empty());
  // The whole list is compared, so a skipped, repeated or reordered state fails.
  EXPECT_EQ(sendStates(send.ID()),
            (std::vector<SendState>{SendState::kResolving, SendState::kPreparing,
                                    SendState::kWaiting, SendState::kSending,
                                    SendState::kCompleted}));
  const auto status = send.Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, SendState::kCompleted);
  EXPECT_EQ(status->confirmedBytes, status->totalBytes);

  auto inbound = rx.await<TransferEnded>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->sessionID, offer->offer.SessionID);
  EXPECT_EQ(inbound->state, HistoryState::kCompleted);
  EXPECT_EQ(inbound->peerName, "sender");
  // Two items were sent but one path is saved: the text arrives as a TextReceived event, not as a
  // file.
  ASSERT_EQ(inbound->savedPaths.size(), 1u);
  EXPECT_EQ(ReadFile(inbound->savedPaths.begin()->second), "file body");
  // The text is reported before the end that a front end prints it with.
  const auto textAt = std::find_if(rx.seen.begin(), rx.seen.end(), [](const EngineEvent& e) {
    // Both searches return positions in the same log, which is in arrival order, so comparing the
    // iterators compares when the events came.
    return std::holds_alternative<TextReceived>(e);
  });
  const auto endAt = std::find_if(rx.seen.begin(), rx.seen.end(), [](const EngineEvent& e) {
    return std::holds_alternative<TransferEnded>(e);
  });
  // The iterator is dereferenced below, so a missing text must stop the test here.
  ASSERT_NE(textAt, rx.seen.end());
  EXPECT_LT(textAt, endAt);
  EXPECT_EQ(std::get<TextReceived>(*textAt).text.Text, "hello there");
  EXPECT_EQ(rx.count<OfferWithdrawn>(), 0u) << "a decided offer was not withdrawn";
  EXPECT_EQ(rx.count<TransferEnded>(), 1u) << "one outcome per transfer";
  EXPECT_EQ(rx.engine->HistoryRecords().front().State, inbound->state)
      << "the event says what the history says";
}

TEST_F(EngineSendTest, CancelWhileWaitingWithdrawsTheOfferOnTheReceiver) {
  const SendHandle send = sendText("never mind");
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  // The receiver seeing the offer does not prove that the sender has reported kWaiting yet.
  // Without this wait the cancel could fall into an earlier state and the test would cover another
  // path.
  ASSERT_TRUE(tx.await<SendStateChanged>(
      [](const SendStateChanged& s) { return s.state == SendState::kWaiting; }));
  send.Cancel();

  // A cancel before any answer gives the receiver both a withdrawal with its reason and a
  // TransferEnded, and the offer leaves the pending list.
  auto withdrawn = rx.await<OfferWithdrawn>();
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->sessionID, offer->offer.SessionID);
  EXPECT_EQ(withdrawn->reason, WithdrawReason::kCancelled);
  auto inbound = rx.await<TransferEnded>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->state, HistoryState::kCancelled);
  EXPECT_TRUE(rx.engine->PendingOffers().empty());

  auto outbound = tx.await<TransferEnded>();
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->state, HistoryState::kCancelled);
  EXPECT_EQ(outbound->reason, "transfer cancelled");
  EXPECT_EQ(send.Status()->state, SendState::kCancelled);
}

// The caller's thread gets its answer from the offer in memory: an unsafe Replace is refused at
// once with its reason and the offer stays listed; an accepted answer's disk work follows on the
// engine's own thread and is reported by the transfer's events.
TEST_F(EngineSendTest, DecisionsAreAnsweredFromMemoryAndCarriedOutByEvents) {
  // A folder already holds the name the file would take, so Replace is impossible and
  // CanReplaceAll must be false. It is created before the send so that it is there when the offer
  // arrives.
  fs::create_directories(rx.engine->ReceiveDir() / "report.txt");
  const SendHandle send = sendText("with a file", "file body");
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  ASSERT_FALSE(offer->offer.CanReplaceAll);
  auto replace = rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                    ConflictDecision::kReplace);
  ASSERT_FALSE(replace.has_value());
  EXPECT_EQ(replace.error().Text(),
            "FILE_ALREADY_EXISTS: Folders or special files cannot be replaced; choose Keep Both");
  // A refused answer must not use up the offer, or the Keep Both that follows would have nothing
  // to decide.
  EXPECT_EQ(rx.engine->PendingOffers().size(), 1u);
  ASSERT_TRUE(rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                 ConflictDecision::kKeepBoth));
  // Asked again without awaiting any event: the first approval has changed the offer's state by
  // the time it returned, whether or not its disk work is finished.
  auto twice = rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                  ConflictDecision::kKeepBoth);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().Text(), "PERMISSION_DENIED: Offer state changed");
  auto inbound = rx.await<TransferEnded>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->state, HistoryState::kCompleted);
  ASSERT_EQ(inbound->savedPaths.size(), 1u);
  // Keep Both stores the file under another name, so it is read through the reported path, while
  // the folder must still be a folder.
  EXPECT_EQ(ReadFile(inbound->savedPaths.begin()->second), "file body");
  EXPECT_TRUE(fs::is_directory(rx.engine->ReceiveDir() / "report.txt"));
  // Neither the refused Replace nor the repeated approval may announce the offer again.
  EXPECT_EQ(rx.count<OfferArrived>(), 1u);
  auto outbound = tx.await<TransferEnded>();
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->id, send.ID());
  EXPECT_EQ(outbound->state, HistoryState::kCompleted);
}

TEST_F(EngineSendTest, RejectedOfferEndsBothSidesWithoutAWithdrawal) {
  const SendHandle send = sendText("no thanks");
  auto offer = rx.await<OfferArrived>();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(rx.engine->Reject(offer->offer.SessionID));
  auto inbound = rx.await<TransferEnded>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->state, HistoryState::kRejected);
  auto outbound = tx.await<TransferEnded>();
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->state, HistoryState::kRejected);
  EXPECT_EQ(outbound->reason, "declined by receiver");
  // The two views name this outcome differently: the event carries kRejected while the handle
  // reports kFailed, both with the same reason text.
  EXPECT_EQ(send.Status()->state, SendState::kFailed);
  EXPECT_EQ(send.Status()->error, "declined by receiver");
  // The receiver ended the offer itself, so no withdrawal is reported to it.
  EXPECT_EQ(rx.count<OfferWithdrawn>(), 0u);
}

// The sending engine keeps a large file's digest, so a repeated send skips the pass before the
// offer; the receiver still checks every byte, so a kept digest that no longer fits the content
// (planted here) fails the send and places nothing.
TEST_F(EngineSendTest, ARepeatedLargeSendTakesTheKeptDigestAndTheReceiverStillChecksIt) {
  std::string content(static_cast<std::size_t>(kMinDigestCacheBytes), '\0');
  // Sets the first byte of each 512-byte block to the block's index cut to one char: byte 512
  // becomes 1, byte 1024 becomes 2, and block 256 wraps to 0.
  for (std::size_t i = 0; i < content.size(); i += 512) content[i] = static_cast<char>(i >> 9);
  const fs::path src = tmp_ / "film.bin";
  WriteFile(src, content);
  // The digest is computed independently of the engine, so the test can look for it in the cache
  // file.
  common::Sha256 hash;
  hash.Update(content);
  const std::string digest = *hash.FinishHex();
  // A file written within the quiet period is not remembered.
  std::this_thread::sleep_for(kDigestQuietPeriod + 200ms);

  // Sends the same path each time and approves the offer whose session is not skipSession. The
  // receiver's log is not cleared between sends, so a second call needs the skip to avoid taking
  // the first offer again.
  const auto sendFileAndApprove = [&](const std::string& skipSession) {
    SendRequest req;
    req.items.push_back(*PrepareDraftItem(src.string()));
    req.target = DirectTarget{"127.0.0.1", rx.engine->ReceiverPort(),
                              rx.engine->Identity()->CertSHA256Hex()};
    // The handle is dropped when the lambda returns; the send carries on without it and is
    // followed through events.
    const SendHandle send = tx.engine->Send(std::move(req));
    auto offer = rx.await<OfferArrived>(
        [&](const OfferArrived& o) { return o.offer.SessionID != skipSession; });
    // ASSERT macros return void and cannot be used in a lambda that returns a string, so the
    // missing offer is recorded here and then handled by an explicit return.
    EXPECT_TRUE(offer);
    if (!offer) return std::string();
    EXPECT_TRUE(rx.engine->Approve(offer->offer.SessionID, offer->offer.ManifestSHA256,
                                   ConflictDecision::kKeepBoth));
    return offer->offer.SessionID;
  };

  const std::string first = sendFileAndApprove("");
  auto done = tx.await<TransferEnded>();
  ASSERT_TRUE(done);
  ASSERT_EQ(done->state, HistoryState::kCompleted) << done->reason;
  const fs::path kept = tmp_ / "cfg-sender" / std::string(kDigestCacheFileName);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The cache file may be written after the transfer has ended, so it is polled for up to 10
  // seconds. Existence alone is not enough, since the entry might not be in it yet.
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(kept) && ReadFile(kept).find(digest) != std::string::npos)) {
    std::this_thread::sleep_for(20ms);
  }
  std::string text = ReadFile(kept);
  const auto at = text.find(digest);
  ASSERT_NE(at, std::string::npos) << "the digest was kept: " << text;

  // The engine is gone before the file is edited and a new one starts afterwards, so the planted
  // digest is what gets loaded; a running engine could ignore or overwrite the edit.
  tx.engine.reset();
  // Both strings are 64 characters long, so the rest of the entry keeps its content and position.
  text.replace(at, digest.size(), std::string(64, '0'));
  WriteFile(kept, text);
  tx.engine = startOn("sender");
  // The first send's TransferEnded is still in this log and could otherwise satisfy the await
  // below.
  tx.seen.clear();
  ASSERT_TRUE(tx.engine);

  sendFileAndApprove(first);
  auto refused = tx.await<TransferEnded>();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->state, HistoryState::kCompleted);
  // The receiver ran on without a restart, so the session ID separates this end from the first
  // transfer's.
  auto inbound = rx.await<TransferEnded>(
      [&](const TransferEnded& e) { return e.sessionID != first; });
  ASSERT_TRUE(inbound);
  EXPECT_NE(inbound->state, HistoryState::kCompleted);
  EXPECT_TRUE(inbound->savedPaths.empty());
  EXPECT_EQ(ReadFile(rx.engine->ReceiveDir() / "film.bin"), content);
  // This is the name Keep Both would have given a second copy, so its absence shows that nothing
  // was placed.
  EXPECT_FALSE(fs::exists(rx.engine->ReceiveDir() / "film (1).bin"));
}

TEST_F(EngineSendTest, ABrokenStreamReportsReconnectingThenTheResumedOffset) {
  testreceiver::Script script;
  script.resumeJSON = "true";
  // The stream breaks after 2 MiB of a 5 MiB file and a resume is granted, which leaves 3 MiB for
  // the second attempt.
  script.breakAfter = 2 * 1'048'576;
  testreceiver::FakeReceiver receiver(script);
  const fs::path src = tmp_ / "big.bin";
  WriteFile(src, std::string(5 * 1'048'576, 'k'));
  SendRequest req;
  req.items.push_back(*PrepareDraftItem(src.string()));
  const TargetEndpoint at = receiver.Target();
  req.target = DirectTarget{at.Host, at.Port, at.CertSHA256};
  const SendHandle send = tx.engine->Send(std::move(req));

  auto ended = tx.await<TransferEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, HistoryState::kCompleted) << ended->reason;
  // An unbroken send reports five states; the break adds kReconnecting, kWaiting and kSending,
  // which makes the eight counted below.
  EXPECT_EQ(sendStates(send.ID()),
            (std::vector<SendState>{SendState::kResolving, SendState::kPreparing,
                                    SendState::kWaiting, SendState::kSending,
                                    SendState::kReconnecting, SendState::kWaiting,
                                    SendState::kSending, SendState::kCompleted}));
  const std::int64_t kept = 2 * 1'048'576;
  struct Seen {
    int attempt;
    std::int64_t resumedAt;
  };
  std::vector<Seen> seen;
  for (const auto& e : tx.all<SendStateChanged>()) {
    if (e.sendID == send.ID()) seen.push_back({e.attempt, e.resumedAt});
  }
  // Stops the test on a wrong count, because the checks below index up to 7.
  ASSERT_EQ(seen.size(), 8u);
  // Nothing before the break, the attempt from the reconnecting on, the offset once granted.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].attempt, 0) << i;
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(seen[i].attempt, 1) << i;
  // Index 5 is the second kWaiting and index 6 the second kSending: the offset is still 0 while
  // waiting and becomes 2097152 when streaming starts again.
  EXPECT_EQ(seen[5].resumedAt, 0);
  EXPECT_EQ(seen[6].resumedAt, kept);
  const auto status = send.Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->attempt, 1);
  EXPECT_EQ(status->resumedAt, kept);
  // The content belongs to the receiver and is guarded by its mutex. All bytes are the same
  // letter, so a gap or overlap at the join shows as a wrong length.
  std::lock_guard lk(receiver.seen().mu);
  EXPECT_EQ(receiver.seen().content, std::string(5 * 1'048'576, 'k'));
}

TEST_F(EngineSendTest, TargetsThatCannotBeResolvedFailTheSendNotTheCaller) {
  struct Row {
    SendTarget target;
    // Empty means the exact wording is left open; the test then only requires that some error is
    // given.
    std::string error;
  };
  const std::vector<Row> rows = {
      {NearbyTarget{"Office PC"}, "nearby devices are not being discovered"},
      {ConnectionCodeTarget{"kestrava-guest-v1:not-base64!"}, ""},
  };
  for (const Row& row : rows) {
    SendRequest req;
    req.items.push_back(*PrepareTextDraftItem("x"));
    req.target = row.target;
    const SendHandle send = tx.engine->Send(std::move(req));
    // Send returned a handle despite the unusable target, so the failure has to be awaited as an
    // outcome of the send.
    ASSERT_TRUE(send.WaitFor(10s));
    const auto status = send.Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, SendState::kFailed);
    if (!row.error.empty()) {
      EXPECT_EQ(status->error, row.error);
    }
    EXPECT_FALSE(status->error.empty());
    // Both rows use the same engine, so the ID keeps the first row's end from matching the second.
    auto ended = tx.await<TransferEnded>(
        [&](const TransferEnded& e) { return e.id == send.ID(); });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, HistoryState::kFailed);
    EXPECT_EQ(ended->reason, status->error);
    EXPECT_TRUE(ended->historyID.empty()) << "nothing was offered, nothing recorded";
  }
}

TEST_F(EngineSendTest, HandleRefersToTheSendWeakly) {
  const SendHandle send = sendText("bye");
  // Waiting for the offer makes sure the send is under way when the engine is destroyed.
  ASSERT_TRUE(rx.await<OfferArrived>());
  EXPECT_TRUE(send.Valid());
  ASSERT_TRUE(send.Status());
  tx.engine.reset();  // closes: the running send is cancelled and joined
  EXPECT_FALSE(send.Valid());
  EXPECT_FALSE(send.Status());
  send.Cancel();  // harmless
  // With a zero timeout this can only succeed at once: no send is left to wait for.
  EXPECT_TRUE(send.WaitFor(0ms));
  // The receiver outlives the sender and must see its shutdown as a cancel, not as a failure.
  auto inbound = rx.await<TransferEnded>();
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->state, HistoryState::kCancelled);
}

}  // namespace
}  // namespace kestrava::quicktransfer
