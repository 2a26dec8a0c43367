// The receiver's control channel over real TLS on loopback: admission, the hello deadline, the
// order of dispatch checks with their exact wire texts, offers, decisions and trusted senders.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "quicktransfer/support/raw_ws_client.hpp"
#include "quicktransfer/support/receiver_harness.hpp"
#include "support/wait_until.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace testsender;
using namespace std::chrono_literals;

// One row of the dispatch table: the raw text to send and the refusal it must draw. `afterHello`
// picks the connection the text goes out on, because the same message can be refused differently
// before and after a hello.
struct WireCase {
  const char* name;
  bool afterHello;
  std::string request;
  std::string code;
  std::string message;
  // The id the response has to echo so the sender can match it to its request. It is empty for the
  // "not json" row, where no id can be read out of the text.
  std::string id;
};

// The rows pin which check wins when several could apply. `device.ping` sent before any hello is
// UNSUPPORTED_MESSAGE_TYPE rather than UNAUTHORIZED, so the type is looked at before the session;
// the same message after a hello is PERMISSION_DENIED. Reordering the checks in the receiver
// changes these answers even if each check stays as it was.
TEST(Receiver, DispatchChecksInOrderWithExactTexts) {
  const std::vector<WireCase> cases = {
      {"not json", false, "{nope", "INVALID_ENVELOPE", "malformed envelope", ""},
      {"version", false, R"({"v":2,"id":"a","type":"device.hello","ts":1})",
       "UNSUPPORTED_VERSION", "unsupported protocol version", "a"},
      {"response", false, R"({"v":1,"id":"b","type":"response","ts":1})", "INVALID_ENVELOPE",
       "client must not send type=response", "b"},
      {"status first", false, R"({"v":1,"id":"c","type":"transfer.status","ts":1})",
       "UNAUTHORIZED", "device.hello required", "c"},
      {"unknown first", false, R"({"v":1,"id":"d","type":"device.ping","ts":1})",
       "UNSUPPORTED_MESSAGE_TYPE", "unknown message type", "d"},
      {"unknown later", true, R"({"v":1,"id":"e","type":"device.ping","ts":1})",
       "PERMISSION_DENIED", "message type denied in TRANSFER_ONLY scope", "e"},
      {"second hello", true,
       R"({"v":1,"id":"f","type":"device.hello","ts":1,"payload":{"mode":"transfer-only-v1","name":"x"}})",
       "PERMISSION_DENIED", "session already initialized", "f"},
      {"bad hello payload", false,
       R"({"v":1,"id":"g","type":"device.hello","ts":1,"payload":{"mode":7}})",
       "INVALID_ENVELOPE", "invalid device.hello payload", "g"},
      {"bad hello mode", false,
       R"({"v":1,"id":"h","type":"device.hello","ts":1,"payload":{"mode":"admin-v1"}})",
       "PERMISSION_DENIED", "unsupported hello mode", "h"},
      {"status without offer", true,
       R"({"v":1,"id":"i","type":"transfer.status","ts":1,"payload":{}})", "PERMISSION_DENIED",
       "Temporary transfer permission denied", "i"},
      {"empty offer", true, R"({"v":1,"id":"j","type":"file.offer","ts":1})", "INVALID_ENVELOPE",
       "empty offer", "j"},
      {"offer not manifest", true,
       R"({"v":1,"id":"k","type":"file.offer","ts":1,"payload":{"sizeBytes":"x"}})",
       "INVALID_ENVELOPE", "invalid manifest JSON", "k"},
      {"offer id not uuid", true,
       R"({"v":1,"id":"l","type":"file.offer","ts":1,"payload":{"transferId":"abc","itemId":"item-0","kind":"file","name":"a","sizeBytes":1,"sha256":"00"}})",
       "INVALID_ENVELOPE", "transferId must be canonical UUID", "l"},
  };
  Harness h;
  // A refused request leaves the connection open, so one connection before and one after the
  // hello serve every case (hellos from one address are rate-limited).
  auto before = Control::Dial(h.Port(), h.Fp());
  auto after = Control::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(after->Hello("Pixel")->OK.value_or(false));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Rows with the same `afterHello` share a connection and its state. The "bad hello mode" row
    // therefore also shows that the bad payload just before it did not count as a hello: otherwise
    // the answer would be "session already initialized".
    auto resp = (tc.afterHello ? *after : *before).Raw(tc.request);
    ASSERT_TRUE(resp.has_value()) << resp.error().Text();
    EXPECT_EQ(resp->Type, "response");
    EXPECT_EQ(resp->ID, tc.id);
    EXPECT_EQ(resp->OK, std::optional<bool>(false));
    ASSERT_TRUE(resp->Error);
    EXPECT_EQ(resp->Error->Code, tc.code);
    EXPECT_EQ(resp->Error->Message, tc.message);
  }
}

TEST(Receiver, HelloAnswersWithSessionAndScope) {
  Harness h;
  auto c = Control::Dial(h.Port(), h.Fp());
  auto hello = c->Hello("Pixel");
  ASSERT_TRUE(hello && hello->OK.value_or(false));
  auto payload = boost::json::parse(hello->Payload).as_object();
  EXPECT_EQ(payload.at("mode").as_string(), "transfer-only-v1");
  EXPECT_EQ(payload.at("scope").as_string(), "TRANSFER_ONLY");
  EXPECT_TRUE(payload.at("folders").as_bool());
  // Only the length is checked, since the id differs from run to run; 36 is the length of a UUID
  // in its canonical text, 32 hex digits and 4 hyphens.
  EXPECT_EQ(payload.at("sessionId").as_string().size(), 36u);
}

// The refusal comes in two parts whose order matters: first an error envelope the sender can read,
// then the close frame. The first read must yield the envelope and the second must fail, and after
// that the close code and reason can be examined.
TEST(Receiver, BinaryOnControlIsRefusedAndClosed) {
  Harness h;
  auto c = Control::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(c->conn.Write(true, Bytes("\x01\x02"), In(kWait)));
  auto msg = c->conn.Read(In(kWait));
  ASSERT_TRUE(msg.has_value());
  auto env = kbp::Decode(msg->Text());
  ASSERT_TRUE(env && env->Error);
  // A binary frame carries no envelope, so there is no request id to echo.
  EXPECT_EQ(env->ID, "");
  EXPECT_EQ(env->Error->Code, "INVALID_ENVELOPE");
  EXPECT_EQ(env->Error->Message, "binary frames are not allowed on /ws");
  EXPECT_FALSE(c->conn.Read(In(kWait)).has_value());
  ASSERT_TRUE(c->conn.PeerClose());
  EXPECT_EQ(c->conn.PeerClose()->code, 1003);
  EXPECT_EQ(c->conn.PeerClose()->reason, "binary not allowed on /ws");
}

TEST(Receiver, OversizedControlMessageIsClosed) {
  Harness h;
  auto c = Control::Dial(h.Port(), h.Fp());
  // One byte more than 1 MiB (1,048,576 + 1). Unlike the binary case no error envelope comes
  // first: the very next read already fails, and the only explanation the sender gets is the close
  // code 1009 with its reason.
  ASSERT_TRUE(c->conn.WriteText(std::string(1'048'577, ' '), In(kWait)));
  EXPECT_FALSE(c->conn.Read(In(kWait)).has_value());
  ASSERT_TRUE(c->conn.PeerClose());
  EXPECT_EQ(c->conn.PeerClose()->code, 1009);
  EXPECT_EQ(c->conn.PeerClose()->reason, "temporary control message too large");
}

// A sender announcing a huge control frame is refused as soon as the header arrives, with the
// same close as a message over the limit, without the receiver waiting for the payload, and
// long before the hello deadline would end a connection that sends nothing more.
TEST(Receiver, OversizedControlFrameIsRefusedOnItsHeader) {
  // `announced` is the payload length written in the frame header, `sent` the number of payload
  // bytes that really follow. The gap between the two is what the test is about.
  struct Case {
    const char* name;
    std::uint64_t announced;
    std::size_t sent;
  };
  // The first row announces 1 TiB (2^40 bytes) and sends 64 bytes of it; the second announces 3
  // MiB and sends nothing. A receiver that waited for the whole payload before judging its size
  // would answer neither.
  const Case cases[] = {
      {"header and some payload", std::uint64_t{1} << 40, 64},
      {"header alone", 3u << 20, 0},
  };
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsender::RawWsClient raw(h.Port());
    ASSERT_TRUE(raw.Upgraded());
    // 0x1 is the WebSocket opcode for a text frame, so the size alone is at fault here and the
    // refusal of binary frames plays no part.
    ASSERT_TRUE(raw.WriteFrame(0x1, true, c.announced, c.sent));
    auto close = raw.ReadClose(1s);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 1009);
    EXPECT_EQ(close->reason, "temporary control message too large");
  }
}

// Two connections under the same short deadline: the one that stays silent is closed with 1008,
// the one that said hello must outlive it. Both are dialled first, so the talker's hello has to
// arrive within its own 300 ms.
TEST(Receiver, SilentConnectionIsClosedAtTheHelloDeadline) {
  Harness h([](ReceiverConfig& c) { c.helloDeadline = 300ms; });
  auto silent = Control::Dial(h.Port(), h.Fp());
  auto talker = Control::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(talker->Hello("Pixel")->OK.value_or(false));
  EXPECT_FALSE(silent->conn.Read(In(kWait)).has_value());
  ASSERT_TRUE(silent->conn.PeerClose());
  EXPECT_EQ(silent->conn.PeerClose()->code, 1008);
  EXPECT_EQ(silent->conn.PeerClose()->reason, "temporary handshake expired");
  // By now the silent connection has run into its deadline; 400 ms more puts the talker well past
  // its own 300 ms too. A deadline that the hello had not lifted would have closed it by the next
  // call.
  std::this_thread::sleep_for(400ms);
  auto status = talker->Call("transfer.status", boost::json::object{});
  ASSERT_TRUE(status.has_value());
  // A refusal is the wanted result: it is the ordinary answer to a status request without an
  // offer, which proves that the connection is still being served.
  EXPECT_EQ(status->Error->Message, "Temporary transfer permission denied");
}

TEST(Receiver, SeventeenthConnectionGets503) {
  // Every connection here comes from one address, so the per-address share is turned off; the
  // share has tests of its own (receiver_slots_linux_test.cpp).
  Harness h([](ReceiverConfig& c) { c.connectionsPerAddress = 0; });
  // Moving each connection in here keeps it open beyond its turn of the loop, so that all 16
  // occupy their slots at the same time.
  std::vector<Control> held;
  for (int i = 0; i < 16; ++i) {
    auto c = Control::Dial(h.Port(), h.Fp());
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().Text();
    held.push_back(std::move(*c));
  }
  WsHttpRefusal refusal;
  auto extra = Control::Dial(h.Port(), h.Fp(), &refusal);
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(refusal.status, 503u);
  EXPECT_EQ(refusal.body, "temporary transfer endpoint unavailable");
  // Control and data connections draw on the same slots: 16 control connections are enough to turn
  // a data connection away as well. Each endpoint answers 503 with a text of its own.
  WsHttpRefusal fileRefusal;
  EXPECT_FALSE(Data::Dial(h.Port(), h.Fp(), &fileRefusal).has_value());
  EXPECT_EQ(fileRefusal.status, 503u);
  EXPECT_EQ(fileRefusal.body, "temporary file endpoint unavailable");

  (void)held.back().conn.Close(1000, "bye", In(kWait));
  held.pop_back();
  std::optional<Control> next;
  // The receiver may notice the closed connection a little later than the sender closes it, so a
  // refusal at first is no failure. Up to 100 tries with 20 ms after each refused one leave about
  // two seconds for the slot to come free.
  for (int i = 0; i < 100 && !next; ++i) {
    auto c = Control::Dial(h.Port(), h.Fp());
    if (c) next = std::move(*c);
    else std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(next.has_value());
}

// Declining goes through `Approve` with `kCancel`. The history record moves from waiting to
// rejected, the offer leaves the pending list, and the sender learns of it by asking for the
// status on the connection it already has.
TEST(Receiver, DeclineIsRecordedAndReported) {
  Harness h;
  Item item = FileItem("a.txt", "abc");
  Control c = h.Sender();
  auto offer = c.Offer(item.manifest);
  ASSERT_TRUE(offer && offer->OK.value_or(false));
  EXPECT_EQ(PayloadString(*offer, "state").value_or(""), "AWAITING_APPROVAL");
  EXPECT_EQ(PayloadString(*offer, "manifestSha256").value_or(""), *item.manifest.Digest());
  ASSERT_EQ(h.incoming.size(), 1u);
  EXPECT_EQ(h.Record()->State, HistoryState::kWaiting);
  const std::string sid = h.incoming[0].SessionID;
  ASSERT_TRUE(h.receiver->Approve(sid, *item.manifest.Digest(), ConflictDecision::kCancel));
  EXPECT_EQ(h.Record()->State, HistoryState::kRejected);
  auto status = c.Bound(kbp::type::kTransferStatus, item.manifest);
  EXPECT_EQ(PayloadString(*status, "state").value_or(""), "REJECTED");
  EXPECT_TRUE(h.receiver->PendingOffers().empty());
  // Rejecting a session that does not exist counts as success, since nothing is left to decline.
  // Approving one is refused, as `ApproveRefusals` shows.
  EXPECT_TRUE(h.receiver->Reject("no-such-session").has_value());
}

TEST(Receiver, ApproveRefusals) {
  // No sweep in between: the expired offer must still be known to give its own refusal.
  Harness h([](ReceiverConfig& c) { c.watchdogPeriod = std::chrono::hours(1); });
  // Both files have the same name, so the clash lies within the batch and needs no file on disk.
  // It is reported on the later item, `item-1`, and makes replacing unavailable for the whole
  // offer.
  Item batch = Batch({FileItem("same.txt", "a", 0), FileItem("same.txt", "b", 1)});
  Control c = h.Sender();
  ASSERT_TRUE(c.Offer(batch.manifest)->OK.value_or(false));
  auto offers = h.receiver->PendingOffers();
  ASSERT_EQ(offers.size(), 1u);
  ASSERT_EQ(offers[0].Conflicts.size(), 1u);
  EXPECT_EQ(offers[0].Conflicts[0].ItemID, "item-1");
  EXPECT_FALSE(offers[0].Conflicts[0].CanSafelyReplace);
  EXPECT_FALSE(offers[0].CanReplaceAll);
  const std::string sid = offers[0].SessionID;
  auto replace = h.receiver->Approve(sid, *batch.manifest.Digest(), ConflictDecision::kReplace);
  ASSERT_FALSE(replace.has_value());
  EXPECT_EQ(replace.error().FindRPC()->code, "FILE_ALREADY_EXISTS");
  EXPECT_EQ(replace.error().FindRPC()->message,
            "Folders or special files cannot be replaced; choose Keep Both");
  // The digest ties the decision to the manifest the user was shown; one that does not match is
  // refused although the session is right and the offer still waits.
  auto wrong = h.receiver->Approve(sid, std::string(64, '0'), ConflictDecision::kKeepBoth);
  EXPECT_EQ(wrong.error().FindRPC()->message, "Offer state changed");
  auto unknown = h.receiver->Approve("gone", *batch.manifest.Digest(), ConflictDecision::kKeepBoth);
  EXPECT_EQ(unknown.error().FindRPC()->code, "PERMISSION_DENIED");
  EXPECT_EQ(unknown.error().FindRPC()->message, "Offer expired or unavailable");
  // One second past the 120 s an offer may wait. With the watchdog idle the session is still
  // known, so the refusal reads "Offer state changed" and not the "Offer expired or unavailable"
  // that an unknown session gets.
  h.clock->Advance(121s);
  auto late = h.receiver->Approve(sid, *batch.manifest.Digest(), ConflictDecision::kKeepBoth);
  EXPECT_EQ(late.error().FindRPC()->message, "Offer state changed");
}

// A front end's decision is answered from the offer in memory; the folder is looked at once more
// off the caller's thread, and a folder that changed in between is never replaced.
struct DecisionHarness : Harness {
  // The base is built before `evMu` and `events`, so the callback may only be stored during that
  // time. An event published from within the Harness constructor would touch members that do not
  // exist yet.
  DecisionHarness()
      : Harness([this](ReceiverConfig& c) {
          c.onEvent = [this](EngineEvent e) {
            std::lock_guard lock(evMu);
            events.push_back(std::move(e));
          };
        }) {}
  // The receiver goes first: its handlers publish into the members below until it is closed.
  ~DecisionHarness() {
    // C++ destroys the members of this struct before its base, so leaving the closing to Harness
    // would let a late event lock a mutex that is already gone.
    if (receiver) (void)receiver->Close();
  }
  // Returns copies in the order of publication, taken under the lock, so a test can go through
  // them while the receiver may still be adding events.
  std::vector<OfferArrived> arrivals() {
    std::lock_guard lock(evMu);
    std::vector<OfferArrived> out;
    for (const auto& e : events) {
      if (const auto* a = std::get_if<OfferArrived>(&e)) out.push_back(*a);
    }
    return out;
  }
  // Guards `events`, which the receiver's handlers fill while the test reads it.
  std::mutex evMu;
  std::vector<EngineEvent> events;
};

// The form `Text()` gives: code, colon, message. Tests that look at the RPC error itself compare
// the two parts separately.
constexpr std::string_view kCannotReplaceText =
    "FILE_ALREADY_EXISTS: Folders or special files cannot be replaced; choose Keep Both";

// A decision has two halves: `ReserveDecision` answers from memory and takes the offer,
// `CompleteDecision` does the disk work and moves the record. The sequence here checks the state
// after each half, and that refused answers before them leave the offer open.
TEST(Receiver, ReservedDecisionIsAnsweredFromTheOfferInMemory) {
  DecisionHarness h;
  std::filesystem::create_directories(h.dir / "a.txt");
  Item item = FileItem("a.txt", "new");
  Control c = h.Sender();
  ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false));
  const std::string sid = h.PendingSession(item.manifest.TransferID);
  const std::string digest = *item.manifest.Digest();
  // The folder is gone now, but the offer the user saw had it: the answer follows what was shown.
  std::filesystem::remove_all(h.dir / "a.txt");
  auto replace = h.receiver->ReserveDecision(sid, digest, ConflictDecision::kReplace);
  ASSERT_FALSE(replace.has_value());
  EXPECT_EQ(replace.error().Text(), kCannotReplaceText);
  auto wrong = h.receiver->ReserveDecision(sid, std::string(64, '0'), ConflictDecision::kKeepBoth);
  EXPECT_EQ(wrong.error().Text(), "PERMISSION_DENIED: Offer state changed");
  auto unknown = h.receiver->ReserveDecision("gone", digest, ConflictDecision::kKeepBoth);
  EXPECT_EQ(unknown.error().Text(), "PERMISSION_DENIED: Offer expired or unavailable");

  ASSERT_TRUE(h.receiver->ReserveDecision(sid, digest, ConflictDecision::kKeepBoth));
  // Taken: no longer listed, and a second answer is refused until the disk work ran.
  EXPECT_TRUE(h.receiver->PendingOffers().empty());
  auto twice = h.receiver->ReserveDecision(sid, digest, ConflictDecision::kKeepBoth);
  EXPECT_EQ(twice.error().Text(), "PERMISSION_DENIED: Offer state changed");
  EXPECT_EQ(h.Record()->State, HistoryState::kWaiting);
  // The record is read on the next line without waiting, so the work must be finished when this
  // call returns.
  h.receiver->CompleteDecision(sid, digest, ConflictDecision::kKeepBoth);
  EXPECT_EQ(h.Record()->State, HistoryState::kRunning);
  auto status = c.Bound(kbp::type::kTransferStatus, item.manifest);
  EXPECT_EQ(PayloadString(*status, "state").value_or(""), "APPROVED");
  EXPECT_EQ(h.arrivals().size(), 1u);  // nothing announced again
}

// The first look found a plain file, so replacing was allowed and reserved. The second look, in
// `CompleteDecision`, finds a folder and must undo the reservation: the offer returns to the
// pending list with fresh conflicts, and the sender sees AWAITING_APPROVAL again.
TEST(Receiver, FolderChangedBeforeTheFinalLookIsNeverReplaced) {
  DecisionHarness h;
  std::filesystem::create_directories(h.dir);
  { std::ofstream(h.dir / "a.txt") << "old"; }
  Item item = FileItem("a.txt", "new");
  Control c = h.Sender();
  ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false));
  const std::string sid = h.PendingSession(item.manifest.TransferID);
  const std::string digest = *item.manifest.Digest();
  ASSERT_TRUE(h.receiver->PendingOffers()[0].CanReplaceAll);
  ASSERT_TRUE(h.receiver->ReserveDecision(sid, digest, ConflictDecision::kReplace));
  // Between the answer and its disk work the file became a folder with something in it.
  std::filesystem::remove(h.dir / "a.txt");
  std::filesystem::create_directories(h.dir / "a.txt");
  { std::ofstream(h.dir / "a.txt" / "keep.me") << "mine"; }
  h.receiver->CompleteDecision(sid, digest, ConflictDecision::kReplace);

  EXPECT_TRUE(std::filesystem::exists(h.dir / "a.txt" / "keep.me"));
  EXPECT_EQ(h.Record()->State, HistoryState::kWaiting);
  auto status = c.Bound(kbp::type::kTransferStatus, item.manifest);
  EXPECT_EQ(PayloadString(*status, "state").value_or(""), "AWAITING_APPROVAL");
  // The offer waits again, inspected anew, and is announced again with the refusal.
  auto offers = h.receiver->PendingOffers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_FALSE(offers[0].CanReplaceAll);
  ASSERT_EQ(offers[0].Conflicts.size(), 1u);
  EXPECT_TRUE(offers[0].Conflicts[0].IsDirectory);
  auto arrivals = h.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // The refusal text tells the two announcements apart: it is empty when the offer first arrives
  // and filled when the offer comes back because the chosen decision could not be carried out.
  EXPECT_EQ(arrivals[0].refusal, "");
  EXPECT_EQ(arrivals[1].refusal, kCannotReplaceText);
  EXPECT_FALSE(arrivals[1].offer.CanReplaceAll);
  EXPECT_EQ(h.incoming.size(), 2u);
  // Now refused at once, from memory; Keep Both still works.
  auto again = h.receiver->ReserveDecision(sid, digest, ConflictDecision::kReplace);
  EXPECT_EQ(again.error().Text(), kCannotReplaceText);
  ASSERT_TRUE(h.receiver->ReserveDecision(sid, digest, ConflictDecision::kKeepBoth));
  h.receiver->CompleteDecision(sid, digest, ConflictDecision::kKeepBoth);
  EXPECT_EQ(h.Record()->State, HistoryState::kRunning);
}

TEST(Receiver, ReservedDeclineEndsTheOfferWhenCompleted) {
  DecisionHarness h;
  Item item = FileItem("a.txt", "abc");
  Control c = h.Sender();
  ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false));
  const std::string sid = h.PendingSession(item.manifest.TransferID);
  // No digest is needed to decline, as nothing from the manifest will be written. The offer leaves
  // the list at once, but the record stays waiting until the decision is completed.
  ASSERT_TRUE(h.receiver->ReserveDecision(sid, "", ConflictDecision::kCancel));
  EXPECT_TRUE(h.receiver->PendingOffers().empty());
  EXPECT_EQ(h.Record()->State, HistoryState::kWaiting);
  h.receiver->CompleteDecision(sid, "", ConflictDecision::kCancel);
  EXPECT_EQ(h.Record()->State, HistoryState::kRejected);
  EXPECT_TRUE(
      h.receiver->ReserveDecision("no-such-session", "", ConflictDecision::kCancel).has_value());
}

TEST(Receiver, UndecidedOfferExpires) {
  Harness h;
  Item item = FileItem("a.txt", "abc");
  Control c = h.Sender();
  ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false));
  // Exactly 120 s is already too late; the limit itself does not count as in time.
  h.clock->Advance(120s);
  EXPECT_TRUE(h.receiver->PendingOffers().empty());
  // Reading the offers stays in memory; the watchdog writes the record on its next round.
  auto rec = h.AwaitRecord(HistoryState::kInterrupted);
  EXPECT_EQ(rec->State, HistoryState::kInterrupted);
  EXPECT_EQ(rec->ErrorMessage, "Transfer interrupted or expired. Send again with a new approval.");
}

TEST(Receiver, ClosedControlConnectionInterruptsOffer) {
  Harness h;
  Item item = FileItem("a.txt", "abc");
  {
    Control c = h.Sender();
    ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false));
    // Drops the connection without a closing handshake, as a vanished sender would. The receiver
    // notices on its own threads, hence the wait for the record below.
    c.conn.Abort();
  }
  auto rec = h.AwaitRecord(HistoryState::kInterrupted);
  EXPECT_EQ(rec->State, HistoryState::kInterrupted);
  EXPECT_TRUE(h.receiver->PendingOffers().empty());
}

// An offer that goes away without the user: the prompt showing it must learn why, then the
// outcome, in that order, each once.
TEST(Receiver, WithdrawnOffersReportWhyThenTheirEnd) {
  struct Row {
    const char* why;
    // Brings about the loss of the offer. Each row uses just the argument it needs: the harness
    // for its clock, the connection to abort, or the item to name in the cancel request.
    std::function<void(Harness&, Control&, const Item&)> withdraw;
    WithdrawReason reason;
    HistoryState state;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"expired",
       [](Harness& h, Control&, const Item&) { h.clock->Advance(120s); },
       WithdrawReason::kExpired, HistoryState::kInterrupted,
       "Transfer interrupted or expired. Send again with a new approval."},
      {"connection lost", [](Harness&, Control& c, const Item&) { c.conn.Abort(); },
       WithdrawReason::kConnectionLost, HistoryState::kInterrupted,
       "Transfer interrupted or expired. Send again with a new approval."},
      {"cancelled by the sender",
       [](Harness&, Control& c, const Item& item) {
         (void)c.Bound(kbp::type::kTransferCancel, item.manifest);
       },
       WithdrawReason::kCancelled, HistoryState::kCancelled, ""},
  };
  for (const Row& row : rows) {
    // `mu` and `events` are declared before the harness so that they outlive it: its callback
    // refers to both and may still run while the harness is shut down.
    std::mutex mu;
    std::vector<EngineEvent> events;
    Harness h([&](ReceiverConfig& c) {
      c.watchdogPeriod = 50ms;
      c.onEvent = [&](EngineEvent e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
      };
    });
    Item item = FileItem("a.txt", "abc");
    Control c = h.Sender();
    ASSERT_TRUE(c.Offer(item.manifest)->OK.value_or(false)) << row.why;
    row.withdraw(h, c, item);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      std::lock_guard lock(mu);
      return events.size() >= 3;
    })) << row.why;
    std::this_thread::sleep_for(100ms);  // nothing more may follow
    // Held to the end of the row, yet released before `c` and `h` are destroyed, because locals go
    // in reverse order. Their teardown may publish events, and the callback needs this mutex.
    std::lock_guard lock(mu);
    ASSERT_EQ(events.size(), 3u) << row.why;
    ASSERT_TRUE(std::holds_alternative<OfferArrived>(events[0])) << row.why;
    const auto* withdrawn = std::get_if<OfferWithdrawn>(&events[1]);
    ASSERT_NE(withdrawn, nullptr) << row.why;
    EXPECT_EQ(withdrawn->sessionID, std::get<OfferArrived>(events[0]).offer.SessionID) << row.why;
    EXPECT_EQ(withdrawn->reason, row.reason) << row.why;
    const auto* ended = std::get_if<TransferEnded>(&events[2]);
    ASSERT_NE(ended, nullptr) << row.why;
    EXPECT_EQ(ended->state, row.state) << row.why;
    EXPECT_EQ(ended->reason, row.message) << row.why;
    EXPECT_EQ(ended->sessionID, withdrawn->sessionID) << row.why;
    EXPECT_EQ(h.Record()->State, row.state) << row.why << ": the history agrees";
  }
}

struct TrustCase {
  const char* name;
  bool withProof;
  bool trusted;
  bool autoSave;
  std::string state;
};

// Approval without asking takes three things together: a verified proof, a trusted fingerprint and
// automatic saving switched on. The first row has them all, and each other row lacks exactly one
// and must fall back to asking the user.
TEST(Receiver, TrustedSenderWithVerifiedProofIsApprovedAtOnce) {
  const std::vector<TrustCase> cases = {
      {"verified and trusted", true, true, true, "APPROVED"},
      {"no proof", false, true, true, "AWAITING_APPROVAL"},
      {"verified, not trusted", true, false, true, "AWAITING_APPROVAL"},
      {"verified, auto-save off", true, true, false, "AWAITING_APPROVAL"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Harness h;
    const std::string senderFp = SharedIdentity(1)->CertSHA256Hex();
    h.receiver->SetTrustedAutoSave(tc.autoSave);
    h.receiver->SetTrustedPeerChecker(
        [&](std::string_view fp) { return tc.trusted && fp == senderFp; });
    auto c = Control::Dial(h.Port(), h.Fp());
    ASSERT_TRUE(c->Hello("Laptop", tc.withProof ? SharedIdentity(1).get() : nullptr,
                         h.clock->Now())
                    ->OK.value_or(false));
    Item item = FileItem("a.txt", "abc");
    auto offer = c->Offer(item.manifest);
    EXPECT_EQ(PayloadString(*offer, "state").value_or(""), tc.state);
    const bool auto_ = tc.state == "APPROVED";
    // An offer approved at once raises no prompt, so `incoming` stays empty and the record is
    // running by the time the offer is answered.
    EXPECT_EQ(h.incoming.size(), auto_ ? 0u : 1u);
    EXPECT_EQ(h.Record()->State, auto_ ? HistoryState::kRunning : HistoryState::kWaiting);
    // A verified identity is shown on the prompt even when it does not lead to approval. The row
    // without proof is left out because it has no identity to show.
    if (!auto_ && tc.withProof) {
      EXPECT_EQ(h.incoming[0].SenderCertSHA256, senderFp);
    }
  }
}

TEST(Receiver, ReplayedProofLeavesSenderAnonymous) {
  Harness h;
  const std::string senderFp = SharedIdentity(1)->CertSHA256Hex();
  h.receiver->SetTrustedPeerChecker([&](std::string_view fp) { return fp == senderFp; });
  // Signed once, outside the loop, so both hellos carry the same nonce, time and signature.
  auto proof = SignSenderProof(SharedIdentity(1).get(), h.Fp(), h.clock->Now());
  ASSERT_TRUE(proof);
  boost::json::object p{{"mode", "transfer-only-v1"}, {"name", "Laptop"},
                        {"senderCert", proof->senderCert}, {"senderTs", proof->senderTs},
                        {"senderNonce", proof->senderNonce}, {"senderSig", proof->senderSig}};
  // The first use is approved; the second is still a valid hello, but its proof no longer counts
  // and the sender is treated as unknown. The first round also relies on automatic saving being on
  // without the test asking for it.
  for (const char* expected : {"APPROVED", "AWAITING_APPROVAL"}) {
    auto c = Control::Dial(h.Port(), h.Fp());
    ASSERT_TRUE(c->Call("device.hello", p)->OK.value_or(false));
    auto offer = c->Offer(FileItem("a.txt", "abc").manifest);
    EXPECT_EQ(PayloadString(*offer, "state").value_or(""), expected);
  }
}

// An invitation admits one guest hello. The second connection sends the identical payload and is
// refused, although the first one is still open. The name is sent with spaces around it and must
// reach the prompt trimmed.
TEST(Receiver, GuestHelloNeedsAnInvitation) {
  Harness h;
  auto invitation = h.receiver->IssueInvitation();
  ASSERT_TRUE(invitation);
  auto c = Control::Dial(h.Port(), h.Fp());
  boost::json::object p{{"mode", "guest-v1"}, {"name", "  Ana's phone  "},
                        {"invitation", *invitation}};
  auto hello = c->Call("device.hello", p);
  ASSERT_TRUE(hello && hello->OK.value_or(false));
  EXPECT_EQ(PayloadString(*hello, "mode").value_or(""), "guest-v1");
  ASSERT_TRUE(c->Offer(FileItem("a.txt", "abc").manifest)->OK.value_or(false));
  EXPECT_EQ(h.incoming.at(0).SenderName, "Ana's phone");
  auto again = Control::Dial(h.Port(), h.Fp());
  auto reused = again->Call("device.hello", p);
  ASSERT_TRUE(reused && reused->Error);
  EXPECT_EQ(reused->Error->Code, "UNAUTHORIZED");
  EXPECT_EQ(reused->Error->Message, "Invitation is invalid, expired or already used");
}

}  // namespace
}  // namespace kestrava::quicktransfer
