// The send pipeline against a scripted receiver on loopback: the happy path, every refusal of the
// approval loop, the grant and the data channel with its exact texts and history records, skips
// for an accepted offset, source changes, and cancellation.
#include "quicktransfer/send/sender.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/support/scripted_receiver.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace json = boost::json;
using testreceiver::FakeReceiver;
using testreceiver::Identity;
using testreceiver::Script;

// Takes a file or a folder. The draft is made before the send starts, so tests that rewrite or
// remove the source afterwards pit the new state on disk against what was drafted.
DraftItem fileDraft(const std::filesystem::path& p) {
  auto d = PrepareDraftItem(p.string());
  EXPECT_TRUE(d.has_value());
  return *d;
}

DraftItem textDraft(std::string_view t) { return *PrepareTextDraftItem(t); }

// One send with a history store in memory; the last record is what the send wrote last.
struct Outcome {
  // Holds an error for a refused, broken or cancelled send. The tests check it with ASSERT before
  // calling error(), which is only meaningful on a failure.
  common::Status status;
  // Stays empty when the send ended before it wrote anything to history, which is what the tests
  // of early failures look for.
  std::optional<HistoryRecord> record;
  std::vector<std::string> phases;
};

// Runs SendItems to its end on the calling thread, then gathers status, record and phases. Tests
// act in the middle of a send through onPhase: the Waiting phase comes after the sources were
// prepared and before data flows, so it is the point at which files are changed, clocks moved and
// sends cancelled.
Outcome runSend(FakeReceiver& rx, const std::vector<DraftItem>& drafts,
                std::function<void(SendPhase)> onPhase = nullptr,
                std::shared_ptr<ActiveSend> active = nullptr,
                std::shared_ptr<const common::Clock> clock = common::RealClock(),
                TargetEndpoint target = {}, const SendHooks& hooks = {}) {
  // An empty host stands for the receiver's own address, so a test that only needs the later hooks
  // argument can pass {} as its target. A target with a host is used as given, with whatever name,
  // pin or batch flag the test put in it.
  if (target.Host.empty()) target = rx.Target();
  auto store = HistoryStore::OpenHistoryStore("");
  Outcome out;
  SendProgressFn progress = [&](SendPhase ph, std::int64_t, std::int64_t, std::int64_t) {
    const std::string text(SendPhaseText(ph));
    // Progress is reported repeatedly within a phase, so neighbouring repeats are folded: SENDING,
    // SENDING, COMPLETED is kept as SENDING, COMPLETED. A phase that returns after a different one
    // is kept again, which is how a retry shows up as a second WAITING and SENDING.
    if (out.phases.empty() || out.phases.back() != text) out.phases.push_back(text);
    // Runs for every report, folded or not, so a callback must bear being called more than once
    // for one phase. Removing a file that is already gone, writing the same content again and a
    // second Cancel all do.
    if (onPhase) onPhase(ph);
  };
  out.status = SendItems(CancelToken(), active, "Test Sender", drafts, store.get(), target, progress,
                         clock, nullptr, hooks);
  auto records = store->List();
  // The store belongs to this one call, so a record found here can only come from this send.
  if (!records.empty()) out.record = records.front();
  return out;
}

TEST(SendItems, SendsABatchAndRecordsItsCompletion) {
  TempDir t;
  // 3,145,745 bytes: past three MiB by 17, so the file does not end on a round block size and its
  // short tail has to arrive too.
  std::string big(3 * 1'048'576 + 17, '\0');
  // The multiplier is odd, so 256 neighbouring bytes all differ (7, 38, 69 and so on) before the
  // pattern starts over. Lost or swapped bytes then show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  WriteFile(t / "big.bin", big);
  FakeReceiver rx({});
  TargetEndpoint target = rx.Target();
  // The padding is deliberate: the history record below must hold the name trimmed, as "Living
  // room".
  target.PeerName = "  Living room  ";
  // With an identity set, the hello is expected to carry the certificate, signature, nonce and
  // timestamp checked below.
  target.SenderIdentity = Identity();
  const std::vector<DraftItem> drafts = {textDraft("hello"), fileDraft(t / "big.bin")};
  Outcome out = runSend(rx, drafts, nullptr, nullptr, common::RealClock(), target);
  ASSERT_TRUE(out.status.has_value()) << out.status.error().Text();

  // Items travel as one stream in draft order with nothing between them: the text fills offsets 0
  // to 4 and the file starts at 5.
  EXPECT_EQ(rx.seen().received, "hello" + big);
  EXPECT_EQ(rx.seen().firstDataOffset, 0);
  EXPECT_TRUE(rx.seen().gotEnd);
  const json::object& hello = rx.seen().hello;
  EXPECT_EQ(hello.at("mode"), "transfer-only-v1");
  EXPECT_EQ(hello.at("name"), "Test Sender");
  EXPECT_EQ(hello.at("resume"), true);
  EXPECT_TRUE(hello.contains("senderCert") && hello.contains("senderSig") &&
              hello.contains("senderNonce") && hello.contains("senderTs"));
  EXPECT_EQ(out.phases, (std::vector<std::string>{"PREPARING", "WAITING", "SENDING", "COMPLETED"}));

  ASSERT_TRUE(out.record.has_value());
  const HistoryRecord& r = *out.record;
  EXPECT_TRUE(r.Outbound);
  EXPECT_EQ(r.PeerName, "Living room");
  EXPECT_EQ(r.SessionID, rx.seen().transferId);
  EXPECT_EQ(r.State, HistoryState::kCompleted);
  // The text's 5 bytes count like file bytes, so the total is 3,145,745 + 5 = 3,145,750.
  EXPECT_EQ(r.ConfirmedBytes, static_cast<std::int64_t>(big.size() + 5));
  EXPECT_EQ(r.TotalBytes, r.ConfirmedBytes);
  EXPECT_EQ(r.ErrorMessage, "");
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Kind, ItemKind::kText);
  // A text has no source on disk, so its path is empty, while a sent file records the path it was
  // read from.
  EXPECT_EQ(r.Items[0].SavedPath, "");
  EXPECT_EQ(r.Items[1].Name, "big.bin");
  EXPECT_EQ(r.Items[1].SavedPath, (t / "big.bin").string());
}

// Each refusal has two texts: err is what the caller gets and message is what history shows. They
// often differ in wording, so both are pinned, together with the state that separates a refusal,
// an interruption and a failure.
TEST(SendItems, ReceiverRefusalsEndTheSendWithTheirTextsAndRecords) {
  struct Case {
    const char* why;
    Script script;
    std::string err;
    HistoryState state;
    std::string message;
  };
  // Starts from a default script and applies one edit, so a row shows only how its receiver
  // departs from a well-behaved one.
  auto with = [](auto edit) {
    Script s;
    edit(s);
    return s;
  };
  // The payload is "hello", 5 bytes, which sets the offset rows: a delta of -1 from zero is below
  // the range and 6 is past the total. The handshake row accepts offset 2 but shifts the grant by
  // -1, so the grant itself is in range and the refusal must come from the file channel. The odd
  // state carries a quote to show that the status text escapes it while the record keeps it raw.
  // The rejected row waits once first, so the refusal is found on a later poll.
  const std::vector<Case> cases = {
      {"declined", with([](Script& s) { s.states = {"DECLINED"}; }), "declined by receiver",
       HistoryState::kRejected, "Declined by receiver"},
      {"rejected", with([](Script& s) { s.states = {"AWAITING_APPROVAL", "REJECTED"}; }),
       "declined by receiver", HistoryState::kRejected, "Declined by receiver"},
      {"expired", with([](Script& s) { s.states = {"EXPIRED"}; }), "offer expired on receiver",
       HistoryState::kInterrupted, "Offer expired"},
      {"cancelled there", with([](Script& s) { s.states = {"CANCELLED"}; }), "transfer cancelled",
       HistoryState::kCancelled, "Cancelled"},
      {"odd state", with([](Script& s) { s.states = {"CLOSED\"x"}; }),
       "unexpected receiver state \"CLOSED\\\"x\"", HistoryState::kFailed, "Unexpected state CLOSED\"x"},
      {"a state it cannot go on from", with([](Script& s) { s.states = {"COMPLETED"}; }),
       "unexpected receiver state \"COMPLETED\"", HistoryState::kFailed, "Unexpected state COMPLETED"},
      {"no state", with([](Script& s) { s.states = {""}; }), "unexpected receiver state \"\"",
       HistoryState::kFailed, "Unexpected state "},
      {"status digest", with([](Script& s) { s.statusWrongDigest = true; }),
       "invalid receiver status response", HistoryState::kFailed, "Invalid receiver status"},
      {"status error", with([](Script& s) { s.statusError = "Temporary transfer permission denied"; }),
       "PERMISSION_DENIED: Temporary transfer permission denied", HistoryState::kFailed,
       "PERMISSION_DENIED: Temporary transfer permission denied"},
      {"grant mode", with([](Script& s) { s.grantMode = "transfer-only-v1"; }),
       "invalid file grant from receiver", HistoryState::kFailed, "Invalid file grant"},
      {"grant offset negative", with([](Script& s) { s.grantOffsetDelta = -1; }),
       "invalid file grant from receiver", HistoryState::kFailed, "Invalid file grant"},
      {"grant offset past total", with([](Script& s) { s.grantOffsetDelta = 6; }),
       "invalid file grant from receiver", HistoryState::kFailed, "Invalid file grant"},
      {"chunk size", with([](Script& s) { s.chunkSize = 65'536; }),
       "receiving device refused file channel", HistoryState::kFailed, "Receiver rejected /file channel"},
      {"handshake offset", with([](Script& s) { s.acceptedOffset = 2; s.grantOffsetDelta = -1; }),
       "receiving device refused file channel", HistoryState::kFailed, "Receiver rejected /file channel"},
      {"stuck ack", with([](Script& s) { s.ackStuck = true; }), "invalid ACK offset",
       HistoryState::kInterrupted, "invalid ACK offset"},
      {"end ack", with([](Script& s) { s.endAckDelta = -1; }), "invalid END_ACK from receiver",
       HistoryState::kFailed, "Invalid END_ACK"},
  };
  for (const auto& c : cases) {
    // A fresh receiver for each row, so nothing seen or scripted for one case carries over to the
    // next.
    FakeReceiver rx(c.script);
    Outcome out = runSend(rx, {textDraft("hello")});
    ASSERT_FALSE(out.status.has_value()) << c.why;
    EXPECT_EQ(out.status.error().Text(), c.err) << c.why;
    ASSERT_TRUE(out.record.has_value()) << c.why;
    EXPECT_EQ(out.record->State, c.state) << c.why;
    EXPECT_EQ(out.record->ErrorMessage, c.message) << c.why;
  }
}

// History begins with the offer, so whatever stops a send earlier must leave the store empty. The
// cases also separate checks made before connecting from those that need the receiver's hello
// answer.
TEST(SendItems, FailuresBeforeTheOfferWriteNoRecord) {
  TempDir t;
  std::filesystem::create_directories(t / "dir");
  struct Case {
    const char* why;
    Script script;
    std::vector<DraftItem> drafts;
    bool batch;
    // A certificate hash to demand in place of the receiver's real one; empty keeps the real one.
    std::string pin;
    // Empty means the text ends in details of the transport, so only its fixed prefix is compared.
    std::string err;
    // Tells whether a hello is expected to arrive. It is false for the bad pin too, since that
    // connection fails before the hello is delivered.
    bool connects;
  };
  Script wrongScope;
  wrongScope.scope = "FULL";
  Script noFolders;
  noFolders.folders = false;
  const std::vector<DraftItem> two = {textDraft("a"), textDraft("b")};
  // An empty selection and a batch for a single-item device can be judged from the arguments
  // alone, so no hello is sent. Scope and folder support are known only from the hello answer, so
  // those two rows expect exactly one hello.
  const std::vector<Case> cases = {
      {"no drafts", {}, {}, true, "", "select between 1 and 1000 items to send", false},
      {"batch to single-item device", {}, two, false, "",
       "selected device only supports single-item transfers", false},
      {"scope", wrongScope, {textDraft("a")}, true, "", "receiver returned unexpected transfer scope",
       true},
      {"folders", noFolders, {fileDraft(t / "dir")}, true, "",
       "receiving device does not support folder transfers", true},
      {"bad pin", {}, {textDraft("a")}, true, std::string(64, 'a'), "", false},
  };
  for (const auto& c : cases) {
    FakeReceiver rx(c.script);
    TargetEndpoint target = rx.Target();
    target.SupportsBatch = c.batch;
    if (!c.pin.empty()) target.CertSHA256 = c.pin;
    Outcome out = runSend(rx, c.drafts, nullptr, nullptr, common::RealClock(), target);
    ASSERT_FALSE(out.status.has_value()) << c.why;
    if (!c.err.empty()) {
      EXPECT_EQ(out.status.error().Text(), c.err) << c.why;
    } else {
      EXPECT_TRUE(out.status.error().Text().starts_with("could not connect to receiver: "))
          << out.status.error().Text();
    }
    EXPECT_FALSE(out.record.has_value()) << c.why;
    // The receiver is still running here, so its counters are read under its own mutex.
    std::lock_guard lk(rx.seen().mu);
    EXPECT_EQ(rx.seen().hellos, c.connects ? 1 : 0) << c.why;
  }
}

// The offset counts through the whole batch: a.bin covers 0 to 9, so 13 lies three bytes into
// b.bin, and 9 of its 12 bytes are left to send.
TEST(SendItems, AcceptedOffsetSkipsWholeItemsWithoutOpeningThem) {
  TempDir t;
  WriteFile(t / "a.bin", "AAAAAAAAAA");
  WriteFile(t / "b.bin", "BBBBBBBBBBBB");
  Script s;
  s.acceptedOffset = 13;
  FakeReceiver rx(s);
  // Once offered, the first file may vanish: a skipped item is never opened.
  Outcome out = runSend(rx, {fileDraft(t / "a.bin"), fileDraft(t / "b.bin")}, [&](SendPhase ph) {
    if (ph == SendPhase::Waiting) std::filesystem::remove(t / "a.bin");
  });
  ASSERT_TRUE(out.status.has_value()) << out.status.error().Text();
  EXPECT_EQ(rx.seen().firstDataOffset, 13);
  EXPECT_EQ(rx.seen().received, "BBBBBBBBB");
}

// Offsets in the joined stream: a.bin 0-9, d/x 10-16, d/y 17-25, d/z 26-30, the text 31-35 and
// c.bin 36-47, 48 in all. An offset therefore has to be resolved first to an item and then, within
// the folder, to a file.
TEST(SendItems, AGrantedOffsetSeeksAcrossItemsAndFilesOpeningNoneBelowIt) {
  // A batch of a file (10 bytes), a folder of three files (7, 9, 5), a text (5) and a file (12).
  const std::string a = "AAAAAAAAAA", x = "xxxxxxx", y = "yyyyyyyyy", z = "zzzzz",
                    text = "hello", c = "CCCCCCCCCCCC";
  // The expected stream puts the folder's files in the order x, y, z, so the test also pins that
  // order.
  const std::string all = a + x + y + z + text + c;
  struct Case {
    const char* why;
    std::int64_t offset;
    std::vector<std::string> gone;  // removed once offered: never opened
  };
  // For example, 20 falls three bytes into d/y, the folder's second file, so a.bin and d/x lie
  // wholly below it and may be gone. At 31 the whole folder is skipped and the text is sent from
  // its start. At 40 the send begins four bytes into c.bin and 8 bytes remain.
  const std::vector<Case> cases = {
      {"from the start", 0, {}},
      {"inside the first item", 4, {}},
      {"on a boundary between a folder's files", 17, {"a.bin", "d/x"}},
      {"inside a middle item, in its second file", 20, {"a.bin", "d/x"}},
      {"exactly on a boundary between items", 31, {"a.bin", "d/x", "d/y", "d/z"}},
      {"inside the last item", 40, {"a.bin", "d/x", "d/y", "d/z"}},
      {"at the total", 48, {"a.bin", "d/x", "d/y", "d/z", "c.bin"}},
  };
  for (const Case& k : cases) {
    TempDir t;
    WriteFile(t / "a.bin", a);
    std::filesystem::create_directories(t / "d");
    WriteFile(t / "d" / "x", x);
    WriteFile(t / "d" / "y", y);
    WriteFile(t / "d" / "z", z);
    WriteFile(t / "c.bin", c);
    Script s;
    s.acceptedOffset = k.offset;
    FakeReceiver rx(s);
    Outcome out = runSend(
        rx, {fileDraft(t / "a.bin"), fileDraft(t / "d"), textDraft(text), fileDraft(t / "c.bin")},
        [&](SendPhase ph) {
          // Removing the files any earlier would spoil the preparation, which still has to read
          // them to build the offer.
          if (ph != SendPhase::Waiting) return;
          for (const auto& g : k.gone) std::filesystem::remove(t / g);
        });
    ASSERT_TRUE(out.status.has_value()) << k.why << ": " << out.status.error().Text();
    EXPECT_EQ(rx.seen().received, all.substr(static_cast<std::size_t>(k.offset))) << k.why;
    // At the total there is nothing to send, so no data frame arrives and the receiver's first
    // offset stays at -1. END is still required, as the next check shows.
    EXPECT_EQ(rx.seen().firstDataOffset, k.offset == 48 ? -1 : k.offset) << k.why;
    EXPECT_TRUE(rx.seen().gotEnd) << k.why;
    EXPECT_EQ(out.record->State, HistoryState::kCompleted) << k.why;
  }
}

// The file is offered with 10 bytes and cut to 4 while the receiver decides, so the granted offset
// 8 lies beyond its new end. The send must notice this before sending: no data frame may go out.
TEST(SendItems, AFileShorterThanTheGrantedOffsetIsASourceChange) {
  TempDir t;
  WriteFile(t / "f.bin", "0123456789");
  Script s;
  s.acceptedOffset = 8;
  FakeReceiver rx(s);
  Outcome out = runSend(rx, {fileDraft(t / "f.bin")}, [&](SendPhase ph) {
    if (ph == SendPhase::Waiting) WriteFile(t / "f.bin", "0123");
  });
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(out.status.error().Text(), "selected file changed during transfer");
  EXPECT_EQ(out.record->State, HistoryState::kFailed);
  EXPECT_EQ(out.record->ErrorMessage, "Source file changed");
  EXPECT_EQ(rx.seen().dataFrames, 0);
}

// What a send told its hooks.
struct HookLog {
  // Guards the lists while hooks run. The tests read them without it, but only after SendItems has
  // returned.
  std::mutex mu;
  std::vector<int> attempts;
  std::vector<std::int64_t> resumedAt;
  std::vector<ResumeTicket> tickets;  // handed over to keep for later
  // The answer keepForLater gives to the sender. False plays a caller that could not store the
  // ticket, and the record must then not offer to resume.
  bool keepTickets = true;

  // The hooks hold a pointer to this log, so the log must outlive the send that uses them.
  SendHooks hooks(std::function<void()> onReconnecting = nullptr) {
    SendHooks h;
    h.reconnecting = [this, onReconnecting](int attempt) {
      {
        std::lock_guard lk(mu);
        attempts.push_back(attempt);
      }
      // Called after the lock is released, so a slow callback, such as one that stops the
      // receiver, does not hold up the other hooks.
      if (onReconnecting) onReconnecting();
    };
    h.resumed = [this](std::int64_t offset) {
      std::lock_guard lk(mu);
      resumedAt.push_back(offset);
    };
    h.keepForLater = [this](const ResumeTicket& t) {
      std::lock_guard lk(mu);
      // Logged before the answer is given, so a refused ticket is still there for the test to
      // inspect.
      tickets.push_back(t);
      return keepTickets;
    };
    return h;
  }
};

// Fills a buffer whose content depends on position over long distances. The first term alone
// repeats every 256 bytes; the second adds one more every 4099 bytes. Byte 0 is 0 and byte 4352,
// which is 17 times 256, is 1, so data resumed at a wrong offset does not match by chance.
std::string patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + i / 4099);
  return out;
}

// The connection drops once about 2 MiB of the 5 MiB file have arrived. The sender must say hello
// again, take the newly granted offset and go on from there, ending with one whole file and one
// completed record.
TEST(SendItems, ABrokenStreamToAReceiverThatResumesContinuesFromTheGrantedOffset) {
  TempDir t;
  const std::string body = patterned(5 * 1'048'576 + 321);
  WriteFile(t / "big.bin", body);
  Script s;
  // This is raw JSON placed in the receiver's answer, so true here is a boolean. Other tests pass
  // a quoted string in the same field.
  s.resumeJSON = "true";
  s.breakAfter = 2 * 1'048'576;
  FakeReceiver rx(s);
  HookLog log;
  Outcome out = runSend(rx, {fileDraft(t / "big.bin")}, nullptr, nullptr, common::RealClock(), {},
                        log.hooks());
  ASSERT_TRUE(out.status.has_value()) << out.status.error().Text();

  std::lock_guard lk(rx.seen().mu);
  EXPECT_EQ(rx.seen().hellos, 2);
  EXPECT_EQ(rx.seen().content, body);
  ASSERT_EQ(rx.seen().dataChannelStarts.size(), 2u);
  EXPECT_EQ(rx.seen().dataChannelStarts[0], 0);
  // Only a lower bound: the receiver may have taken in more than the break point before the stream
  // ended.
  EXPECT_GE(rx.seen().dataChannelStarts[1], 2 * 1'048'576);
  EXPECT_EQ(log.attempts, std::vector<int>{1});
  // The offset told to the resumed hook must be the one at which the second data channel really
  // starts.
  EXPECT_EQ(log.resumedAt, std::vector<std::int64_t>{rx.seen().dataChannelStarts[1]});
  ASSERT_TRUE(out.record.has_value());
  EXPECT_EQ(out.record->State, HistoryState::kCompleted);
  EXPECT_EQ(out.record->ConfirmedBytes, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(out.record->ResumableUntilMilli, 0);
  // The second round passes through WAITING again, because a retry needs a new grant, but not
  // through PREPARING: the sources are not prepared twice.
  EXPECT_EQ(out.phases, (std::vector<std::string>{"PREPARING", "WAITING", "SENDING", "WAITING",
                                                  "SENDING", "COMPLETED"}));
}

// Retrying is allowed only if the receiver answered with a JSON true. Otherwise the first break
// ends the send as interrupted, with no reconnect attempt, no second hello and no offer to resume.
TEST(SendItems, AReceiverThatDoesNotSayItResumesSeesNoRetry) {
  struct Case {
    const char* why;
    std::string resumeJSON;
    // A value of -1 leaves the stream unbroken, so those rows fail by a refused channel or a
    // missing END_ACK instead.
    std::int64_t breakAfter;
    bool refuseData;
    bool noEndAck;
    std::string err;  // empty: the transport's own text, as the record gives it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"broken stream", "", 1'048'576, false, false, "", ""},
      {"broken stream, resume not a JSON true", "\"yes\"", 1'048'576, false, false, "", ""},
      {"broken stream, resume false", "false", 1'048'576, false, false, "", ""},
      {"refused file channel", "", -1, true, false, "file channel handshake failed",
       "File handshake failed"},
      {"missing END_ACK", "", -1, false, true,
       "receiving device did not confirm saving (missing END_ACK)", "Did not receive END_ACK"},
      // After END the receiver may have placed the items: never retried.
      {"missing END_ACK from one that resumes", "true", -1, false, true,
       "receiving device did not confirm saving (missing END_ACK)", "Did not receive END_ACK"},
  };
  // One source file serves all rows, since none of them changes it.
  TempDir t;
  const std::string body = patterned(3 * 1'048'576);
  WriteFile(t / "big.bin", body);
  for (const Case& c : cases) {
    Script s;
    s.resumeJSON = c.resumeJSON;
    s.breakAfter = c.breakAfter;
    s.refuseData = c.refuseData;
    s.noEndAck = c.noEndAck;
    FakeReceiver rx(s);
    HookLog log;
    Outcome out = runSend(rx, {fileDraft(t / "big.bin")}, nullptr, nullptr, common::RealClock(),
                          {}, log.hooks());
    ASSERT_FALSE(out.status.has_value()) << c.why;
    ASSERT_TRUE(out.record.has_value()) << c.why;
    EXPECT_EQ(out.record->State, HistoryState::kInterrupted) << c.why;
    if (c.err.empty()) {
      // A transport error has no fixed wording, so the test only asks that history and caller are
      // given the same text.
      EXPECT_EQ(out.record->ErrorMessage, out.status.error().Text()) << c.why;
    } else {
      EXPECT_EQ(out.status.error().Text(), c.err) << c.why;
      EXPECT_EQ(out.record->ErrorMessage, c.message) << c.why;
    }
    EXPECT_EQ(out.record->ResumableUntilMilli, 0) << c.why;
    EXPECT_TRUE(log.attempts.empty()) << c.why;
    std::lock_guard lk(rx.seen().mu);
    EXPECT_EQ(rx.seen().hellos, 1) << c.why;
  }
}

// A resume member of the wrong type counts as not resuming; it must not make the hello answer
// invalid and stop an otherwise good send.
TEST(SendItems, AHelloAnswerWithAResumeOfAnotherTypeStillSends) {
  Script s;
  s.resumeJSON = "\"yes\"";
  FakeReceiver rx(s);
  Outcome out = runSend(rx, {textDraft("hello")});
  ASSERT_TRUE(out.status.has_value()) << out.status.error().Text();
  EXPECT_EQ(rx.seen().received, "hello");
  EXPECT_EQ(out.record->State, HistoryState::kCompleted);
}

// The cancel arrives from the reconnecting hook, when the first stream has broken and the second
// has not begun. The wait between attempts must end on the cancel and not run out first.
TEST(SendItems, CancelDuringARetryPauseEndsTheSendAtOnce) {
  TempDir t;
  WriteFile(t / "big.bin", patterned(3 * 1'048'576));
  Script s;
  s.resumeJSON = "true";
  s.breakAfter = 1'048'576;
  FakeReceiver rx(s);
  auto active = std::make_shared<ActiveSend>();
  HookLog log;
  common::TimePoint cancelledAt{};
  Outcome out = runSend(rx, {fileDraft(t / "big.bin")}, nullptr, active, common::RealClock(), {},
                        log.hooks([&] {
                          // Taken just before Cancel, so the measured time covers the whole way
                          // from the cancel to the return of SendItems.
                          cancelledAt = std::chrono::system_clock::now();
                          active->Cancel();
                        }));
  const auto took = std::chrono::system_clock::now() - cancelledAt;
  ASSERT_FALSE(out.status.has_value());
  EXPECT_TRUE(out.status.error().IsCancelled()) << out.status.error().Text();
  EXPECT_LT(took, 1s);
  EXPECT_EQ(log.attempts, std::vector<int>{1});
  EXPECT_EQ(out.record->State, HistoryState::kCancelled);
  // Cancelling keeps the progress made: the bytes confirmed before the break stay in the record.
  EXPECT_GE(out.record->ConfirmedBytes, 1'048'576);
  std::lock_guard lk(rx.seen().mu);
  EXPECT_EQ(rx.seen().hellos, 1);
}

// Before a retry the sender may ask for the device's current address. A failed lookup is harmless
// and the old address is used again, but an answer with a different certificate means a different
// device, and the rest of the file must not go there.
TEST(SendItems, ARetryGoesToTheReResolvedAddressUnlessTheCertificateChanged) {
  struct Case {
    const char* why;
    bool otherCert;
    bool lookupFails;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"same device, same address", false, false, true},
      {"lookup fails: the last address is kept", false, true, true},
      {"another certificate: no retry", true, false, false},
  };
  TempDir t;
  WriteFile(t / "big.bin", patterned(3 * 1'048'576));
  for (const Case& c : cases) {
    Script s;
    s.resumeJSON = "true";
    s.breakAfter = 1'048'576;
    FakeReceiver rx(s);
    HookLog log;
    int lookups = 0;
    SendHooks hooks = log.hooks();
    hooks.reresolve = [&](const CancelToken&) -> common::Result<TargetEndpoint> {
      ++lookups;
      if (c.lookupFails) return common::Fail("device not found");
      TargetEndpoint fresh = rx.Target();
      // Host and port stay right and only the fingerprint differs, so nothing but the certificate
      // check can stop this retry.
      if (c.otherCert) fresh.CertSHA256 = std::string(64, 'e');
      return fresh;
    };
    Outcome out = runSend(rx, {fileDraft(t / "big.bin")}, nullptr, nullptr, common::RealClock(),
                          {}, hooks);
    EXPECT_EQ(out.status.has_value(), c.completes) << c.why;
    // One break leads to one lookup, also when the lookup fails.
    EXPECT_EQ(lookups, 1) << c.why;
    std::lock_guard lk(rx.seen().mu);
    // A completed row needs a second hello for its retry; with another certificate the sender must
    // stop before sending one.
    EXPECT_EQ(rx.seen().hellos, c.completes ? 2 : 1) << c.why;
    if (!c.completes) {
      EXPECT_EQ(out.record->State, HistoryState::kInterrupted) << c.why;
      EXPECT_EQ(out.record->ErrorMessage, out.status.error().Text()) << c.why;
    }
  }
}

// Both runs fail alike and hand over one ticket. They differ only in the hook's answer, which
// decides whether the record may promise a later resume.
TEST(SendItems, RunningOutOfRetriesEndsInterruptedAndResumableWhenItsTicketIsKept) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "ticket kept" : "ticket not kept");
    TempDir t;
    WriteFile(t / "big.bin", patterned(3 * 1'048'576));
    Script s;
    s.resumeJSON = "true";
    s.breakAfter = 1'048'576;
    auto rx = std::make_unique<FakeReceiver>(s);
    // The receiver goes away for good after the break; the clock jumps past the retry window
    // during the first pause, so the next attempt is the last.
    auto clock = std::make_shared<common::ManualClock>(std::chrono::system_clock::now());
    HookLog log;
    log.keepTickets = kept;
    // Copied while the receiver is still up, because the hook stops it and the ticket's port and
    // certificate are compared with these values afterwards.
    const TargetEndpoint target = rx->Target();
    Outcome out = runSend(*rx, {fileDraft(t / "big.bin")}, nullptr, nullptr, clock, target,
                          log.hooks([&] {
                            // The receiver is stopped before the clock jumps, so the one attempt
                            // still to come finds nobody and fails to connect.
                            rx->stop();
                            clock->Advance(121s);
                          }));
    ASSERT_FALSE(out.status.has_value());
    EXPECT_TRUE(out.status.error().Text().starts_with("could not connect to receiver: "))
        << out.status.error().Text();
    EXPECT_EQ(log.attempts, std::vector<int>{1});
    ASSERT_TRUE(out.record.has_value());
    EXPECT_EQ(out.record->State, HistoryState::kInterrupted);
    EXPECT_EQ(out.record->ErrorMessage, out.status.error().Text());
    EXPECT_GE(out.record->ConfirmedBytes, 1'048'576);
    // The record offers to send on only when what it takes was kept.
    const std::int64_t until = out.record->UpdatedAtMilli + 24LL * 60 * 60 * 1000;
    // The promise lasts 24 hours, 86,400,000 ms, from the record's last update. Zero means that
    // there is nothing to resume.
    EXPECT_EQ(out.record->ResumableUntilMilli, kept ? until : 0);
    EXPECT_EQ(out.record->Resumable(clock->NowMilli()), kept);

    ASSERT_EQ(log.tickets.size(), 1u);
    const ResumeTicket& ticket = log.tickets.front();
    // Ticket and record must agree on id, confirmed bytes and expiry, since a later resume starts
    // from the ticket but continues this record.
    EXPECT_EQ(ticket.historyID, out.record->ID);
    EXPECT_EQ(ticket.keptBytes, out.record->ConfirmedBytes);
    EXPECT_EQ(ticket.expiresAtMilli, until);
    EXPECT_EQ(ticket.port, target.Port);
    EXPECT_EQ(ticket.certSHA256, target.CertSHA256);
    std::lock_guard lk(rx->seen().mu);
    // The kept manifest must still hash to the digest the receiver was offered. A digest that
    // cannot be computed becomes an empty text, which differs from any real one.
    EXPECT_EQ(ticket.manifest.Digest().value_or(""), rx->seen().digest);
  }
}

// The receiver resumes but never confirms END. By then it has all the bytes and may have saved
// them, so a ticket would invite sending the same items twice.
TEST(SendItems, ABreakWithNothingAcknowledgedOrAfterEndKeepsNoTicket) {
  TempDir t;
  WriteFile(t / "big.bin", patterned(2 * 1'048'576));
  Script s;
  s.resumeJSON = "true";
  s.noEndAck = true;
  FakeReceiver rx(s);
  HookLog log;
  Outcome out = runSend(rx, {fileDraft(t / "big.bin")}, nullptr, nullptr, common::RealClock(), {},
                        log.hooks());
  ASSERT_FALSE(out.status.has_value());
  ASSERT_TRUE(out.record.has_value());
  EXPECT_EQ(out.record->ResumableUntilMilli, 0);
  EXPECT_TRUE(log.tickets.empty()) << "the receiver may have placed the items";
}

// The offset equals the 5 bytes of "hello". Nothing is left to send, yet END must still go out, as
// it is what leads the receiver to confirm and the record to complete.
TEST(SendItems, AcceptedOffsetAtTheTotalSendsOnlyEnd) {
  Script s;
  s.acceptedOffset = 5;
  FakeReceiver rx(s);
  Outcome out = runSend(rx, {textDraft("hello")});
  ASSERT_TRUE(out.status.has_value()) << out.status.error().Text();
  EXPECT_EQ(rx.seen().dataFrames, 0);
  EXPECT_TRUE(rx.seen().gotEnd);
  EXPECT_EQ(out.record->State, HistoryState::kCompleted);
}

// The draft saw 10 bytes. "short" has 5, so the file ends too early. The longer content has 19 and
// begins with the same 10, so reading just the promised length would miss the change; the sender
// has to notice that more follows. The caller gets one text for both and only the record tells
// them apart.
TEST(SendItems, SourceChangesAfterPreparation) {
  struct Case {
    const char* why;
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shortened", "short", "Source file changed"},
      {"lengthened", "0123456789 and more", "Source file grew during transfer"},
  };
  for (const auto& c : cases) {
    TempDir t;
    WriteFile(t / "f.txt", "0123456789");
    FakeReceiver rx({});
    Outcome out = runSend(rx, {fileDraft(t / "f.txt")}, [&](SendPhase ph) {
      if (ph == SendPhase::Waiting) WriteFile(t / "f.txt", c.content);
    });
    ASSERT_FALSE(out.status.has_value()) << c.why;
    EXPECT_EQ(out.status.error().Text(), "selected file changed during transfer") << c.why;
    EXPECT_EQ(out.record->State, HistoryState::kFailed) << c.why;
    EXPECT_EQ(out.record->ErrorMessage, c.message) << c.why;
  }
}

// A send whose handle is already cancelled must return before its first progress report, so not
// even PREPARING is seen.
TEST(SendItems, CancelBeforeStartNeverConnects) {
  FakeReceiver rx({});
  auto active = std::make_shared<ActiveSend>();
  active->Cancel();
  active->Cancel();  // a second call does nothing
  EXPECT_TRUE(active->isCancelled());
  Outcome out = runSend(rx, {textDraft("x")}, nullptr, active);
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(out.status.error().Text(), "transfer cancelled");
  EXPECT_TRUE(out.status.error().IsCancelled());
  EXPECT_EQ(out.phases, std::vector<std::string>{});
  EXPECT_EQ(rx.seen().hellos, 0);
}

// The receiver only ever answers that it is awaiting approval, so nothing but the cancel can end
// this send.
TEST(SendItems, CancelWhileAwaitingApprovalTellsTheReceiver) {
  Script s;
  s.states = {"AWAITING_APPROVAL"};
  FakeReceiver rx(s);
  auto active = std::make_shared<ActiveSend>();
  Outcome out = runSend(rx, {textDraft("x")}, [&](SendPhase ph) {
    if (ph == SendPhase::Waiting) active->Cancel();
  }, active);
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(out.status.error().Text(), "transfer cancelled");
  EXPECT_EQ(out.record->State, HistoryState::kCancelled);
  // A cancel made on this side leaves the message empty, while one reported by the receiver is
  // recorded as "Cancelled".
  EXPECT_EQ(out.record->ErrorMessage, "");
  EXPECT_EQ(out.record->ConfirmedBytes, 0);
  std::lock_guard lk(rx.seen().mu);
  ASSERT_EQ(rx.seen().cancels.size(), 1u);
  // The cancel message names both the transfer and the digest of its manifest, which ties it to
  // this one offer.
  auto binding = json::parse(rx.seen().cancels[0]).as_object();
  EXPECT_EQ(binding.at("transferId"), rx.seen().transferId.c_str());
  EXPECT_EQ(binding.at("manifestSha256"), rx.seen().digest.c_str());
}

// The approval limit is measured on the clock passed in, so the test moves that clock 601 seconds
// instead of waiting. The receiver never decides, and the send ends as interrupted, not as failed.
TEST(SendItems, ApprovalTimesOutOnTheInjectedClock) {
  Script s;
  s.states = {"AWAITING_APPROVAL"};
  FakeReceiver rx(s);
  auto clock = std::make_shared<common::ManualClock>(std::chrono::system_clock::now());
  Outcome out = runSend(rx, {textDraft("x")}, [&](SendPhase ph) {
    if (ph == SendPhase::Waiting) clock->Advance(601s);
  }, nullptr, clock);
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(out.status.error().Text(), "approval timed out");
  EXPECT_EQ(out.record->State, HistoryState::kInterrupted);
  EXPECT_EQ(out.record->ErrorMessage, "Approval timed out");
}

}  // namespace
}  // namespace kestrava::quicktransfer
