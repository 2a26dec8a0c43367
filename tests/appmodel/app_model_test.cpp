// The front-end state after sequences of engine events.
#include "appmodel/app_model.hpp"
#include "quicktransfer/send_handle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::appmodel {
namespace {

using namespace std::chrono_literals;

// A fixed instant that the event times are counted from, so speeds and orders follow from the
// numbers in the tests and not from the clock.
const common::TimePoint kT0 = common::FromUnixMilli(1'700'000'000'000);

// The size of 1000 matches the total that inbound() and ended() report, so events built for one
// session agree. With canReplace false the offer is one for which SetChoice must refuse kReplace.
qt::OfferArrived offer(std::string session, bool autoAccepted = false, bool canReplace = true) {
  qt::OfferArrived e;
  e.offer.SessionID = std::move(session);
  e.offer.SenderName = "Pixel";
  e.offer.Manifest.Kind = qt::ItemKind::kFile;
  e.offer.Manifest.SizeBytes = 1000;
  e.offer.CanReplaceAll = canReplace;
  e.autoAccepted = autoAccepted;
  return e;
}
// The transfer's id is the session with "h-" in front, so a test can tell the history id from the
// session that FindTransfer looks up for a receive.
qt::TransferProgress inbound(std::string session, std::int64_t bytes, std::chrono::milliseconds at) {
  return qt::TransferProgress{"h-" + session, session, qt::Direction::kInbound, bytes, 1000,
                              kT0 + at};
}
qt::TransferEnded ended(std::string session, qt::HistoryState state, std::int64_t bytes,
                        std::string reason = "") {
  qt::TransferEnded e;
  // Built before session is moved from below; after the move its content is unspecified.
  e.id = "h-" + session;
  e.historyID = e.id;
  e.sessionID = std::move(session);
  e.state = state;
  e.confirmedBytes = bytes;
  e.totalBytes = 1000;
  e.reason = std::move(reason);
  return e;
}

// "session:state:bytes" of every transfer, and the sessions of waiting offers.
struct Picture {
  std::vector<std::string> offers;
  std::vector<std::string> transfers;
  bool operator==(const Picture&) const = default;
};
// Keeps the model's own order of offers and transfers, so comparing two pictures checks the order
// as well as the content.
Picture picture(const AppModel& m) {
  Picture p;
  for (const auto& o : m.Offers()) p.offers.push_back(o.offer.SessionID);
  for (const auto& t : m.Transfers()) {
    p.transfers.push_back(t.key + ":" + std::string(qt::HistoryStateText(t.state)) + ":" +
                          std::to_string(t.confirmedBytes));
  }
  return p;
}
// GoogleTest finds this operator through the type's namespace and prints both pictures in words
// when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Picture& p) {
  os << "offers[";
  for (const auto& o : p.offers) os << o << " ";
  os << "] transfers[";
  for (const auto& t : p.transfers) os << t << " ";
  return os << "]";
}

TEST(AppModel, OffersAndInboundTransfersFollowTheEvents) {
  struct Row {
    const char* why;
    std::vector<qt::EngineEvent> events;
    Picture want;
  };
  const std::vector<Row> rows = {
      {"offers wait oldest first", {offer("a"), offer("b")}, {{"a", "b"}, {"a:WAITING:0", "b:WAITING:0"}}},
      {"an auto-accepted offer never waits", {offer("a", true)}, {{}, {"a:RUNNING:0"}}},
      {"bytes flowing mean the offer was approved",
       {offer("a"), inbound("a", 400, 0ms)},
       {{}, {"a:RUNNING:400"}}},
      {"a withdrawn offer stops waiting and its end is recorded",
       {offer("a"), offer("b"), qt::OfferWithdrawn{"a", qt::WithdrawReason::kCancelled},
        ended("a", qt::HistoryState::kCancelled, 0)},
       {{"b"}, {"a:CANCELLED:0", "b:WAITING:0"}}},
      {"progress after the end changes nothing",
       {offer("a", true), ended("a", qt::HistoryState::kCompleted, 1000), inbound("a", 10, 50ms)},
       {{}, {"a:COMPLETED:1000"}}},
      {"lost events leave the model stale but keep what it knew",
       {offer("a"), qt::EventsLost{3}},
       {{"a"}, {"a:WAITING:0"}}},
  };
  // Each row gets a fresh model, so no row depends on the events of another, and its events are
  // applied in one call.
  for (const Row& row : rows) {
    AppModel m;
    m.Apply(row.events);
    EXPECT_EQ(picture(m), row.want) << row.why;
  }
}

TEST(AppModel, PerOfferChoices) {
  AppModel m;
  // The two offers differ in canReplace: "safe" may be replaced, "unsafe" may not.
  m.Apply(std::vector<qt::EngineEvent>{offer("safe"), offer("unsafe", false, false)});
  ASSERT_TRUE(m.SetChoice("safe", qt::ConflictDecision::kReplace));
  EXPECT_EQ(m.FindOffer("safe")->choice, qt::ConflictDecision::kReplace);
  EXPECT_EQ(m.FindOffer("unsafe")->choice, qt::ConflictDecision::kKeepBoth)
      << "choices are per offer";

  // The refusal must come back as an error and also leave the earlier choice in place, which the
  // check after the error text covers.
  auto refused = m.SetChoice("unsafe", qt::ConflictDecision::kReplace);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "Folders or special files cannot be replaced; choose Keep Both");
  EXPECT_EQ(m.FindOffer("unsafe")->choice, qt::ConflictDecision::kKeepBoth);

  auto gone = m.SetChoice("nobody", qt::ConflictDecision::kKeepBoth);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(), "offer is no longer waiting");

  // Deciding an offer takes it out of the waiting ones, so FindOffer gives null for it and only
  // "unsafe" is left.
  m.OfferDecided("safe");
  EXPECT_EQ(m.FindOffer("safe"), nullptr);
  EXPECT_EQ(m.Offers().size(), 1u);
}

TEST(AppModel, SpeedAndTimeLeftComeFromProgressAndEndWithTheTransfer) {
  AppModel m;
  m.Apply(std::vector<qt::EngineEvent>{offer("a", true), inbound("a", 0, 0ms),
                                       inbound("a", 200, 1000ms)});
  const TransferEntry* t = m.FindTransfer(qt::Direction::kInbound, "a");
  ASSERT_NE(t, nullptr);
  // 200 bytes arrived in the 1000 ms between the two progress events. The remaining 800 bytes at
  // 200 bytes per second give the 4 s expected next.
  EXPECT_DOUBLE_EQ(t->bytesPerSecond, 200);
  EXPECT_EQ(t->timeLeft, std::optional<std::chrono::seconds>(4s));
  EXPECT_EQ(t->historyID, "h-a");

  m.Apply(ended("a", qt::HistoryState::kInterrupted, 300, "Receiver stopped"));
  // Looked up again instead of reusing the earlier pointer, so the test does not rely on the entry
  // staying where it was across Apply.
  t = m.FindTransfer(qt::Direction::kInbound, "a");
  EXPECT_TRUE(t->ended);
  EXPECT_EQ(t->reason, "Receiver stopped");
  // An ended transfer must not go on showing its last speed of 200 or a time left, although 700 of
  // its 1000 bytes never came.
  EXPECT_EQ(t->bytesPerSecond, 0);
  EXPECT_FALSE(t->timeLeft);
}

TEST(AppModel, SendsFromStateChangesToTheirEnd) {
  AppModel m;
  std::vector<std::string> states;
  // Applies one event and notes the send as "history state/send state", or "-" if the model has no
  // such transfer. The whole path is then compared in one go, so a wrong intermediate state shows
  // up too.
  auto step = [&](qt::EngineEvent e) {
    m.Apply(e);
    const TransferEntry* t = m.FindTransfer(qt::Direction::kOutbound, "s1");
    states.push_back(t ? std::string(qt::HistoryStateText(t->state)) + "/" +
                             std::string(qt::SendStateText(*t->sendState))
                       : "-");
  };
  // A send has no offer event: its entry appears with the first state change, and resolving and
  // waiting both count as WAITING in the history state.
  step(qt::SendStateChanged{"s1", qt::SendState::kResolving});
  step(qt::SendStateChanged{"s1", qt::SendState::kWaiting});
  step(qt::SendStateChanged{"s1", qt::SendState::kSending});
  step(qt::TransferProgress{"s1", "", qt::Direction::kOutbound, 500, 1000, kT0});
  qt::TransferEnded end;
  end.id = "s1";
  end.direction = qt::Direction::kOutbound;
  end.state = qt::HistoryState::kRejected;
  end.reason = "declined by receiver";
  // The end sets the history state but leaves the send state alone, hence "REJECTED/SENDING" until
  // the next event.
  step(end);
  // A state change that comes after the end moves only the send state. The entry stays REJECTED
  // and keeps the reason the end gave.
  step(qt::SendStateChanged{"s1", qt::SendState::kFailed});
  EXPECT_EQ(states, (std::vector<std::string>{"WAITING/RESOLVING", "WAITING/WAITING",
                                               "RUNNING/SENDING", "RUNNING/SENDING",
                                               "REJECTED/SENDING", "REJECTED/FAILED"}));
  EXPECT_EQ(m.FindTransfer(qt::Direction::kOutbound, "s1")->reason, "declined by receiver");
  // The key alone does not identify a transfer; the same "s1" looked up as inbound must find
  // nothing.
  EXPECT_EQ(m.FindTransfer(qt::Direction::kInbound, "s1"), nullptr) << "directions apart";
}

TEST(AppModel, TextsAndNearbyDevices) {
  AppModel m;
  const qt::ReceivedText text{"t1", "Pixel", "hello", kT0};
  // The same text comes twice, and a list of two peers is followed by a list of one. Appending
  // blindly would show as two texts or three peers.
  m.Apply(std::vector<qt::EngineEvent>{qt::TextReceived{text}, qt::TextReceived{text},
                                       qt::NearbyDevicesChanged{{qt::NearbyPeer{}, qt::NearbyPeer{}}},
                                       qt::NearbyDevicesChanged{{qt::NearbyPeer{}}}});
  ASSERT_EQ(m.Texts().size(), 1u) << "a text is kept once";
  EXPECT_EQ(m.FindText("t1")->Text, "hello");
  EXPECT_EQ(m.Nearby().size(), 1u) << "the newest list replaces the older";
  m.DismissText("t1");
  EXPECT_TRUE(m.Texts().empty());
}

// The start time is what orders the running receives, so tests can announce sessions in one order
// and expect them in another.
qt::ReceiveSessionView session(std::string id, std::chrono::milliseconds startedAt) {
  qt::ReceiveSessionView v;
  v.SessionID = std::move(id);
  v.StartedAt = kT0 + startedAt;
  return v;
}

// "running:<ids> summary:<id> net:<address>:<port>:<ok> folder:<path>" after some events.
std::string receiverPicture(const AppModel& m) {
  std::string out = "running:";
  // The comma follows every id, so an empty list reads "running:" and the order of several stays
  // visible.
  for (const auto& v : m.Receiving()) out += v.SessionID + ",";
  // "-" stands for no summary at all, so a dismissed summary cannot be taken for one with an empty
  // id.
  out += " summary:" + (m.ReceiveSummary() ? m.ReceiveSummary()->SessionID : std::string("-"));
  out += " net:" + m.Network().address + ":" + std::to_string(m.Network().port) + ":" +
         (m.Network().ok ? "ok" : "off");
  return out + " folder:" + m.ReceiveFolder().string();
}

TEST(AppModel, ReceivesNetworkAndFolderFollowTheEvents) {
  struct Row {
    const char* why;
    std::vector<qt::EngineEvent> events;
    std::string want;
  };
  // In the last row the second network status replaces the first as a whole: the address becomes
  // empty and the state off, while the port is 4242 because the new status carries it too.
  const std::vector<Row> rows = {
      {"nothing yet", {}, "running: summary:- net::0:off folder:"},
      {"receives run in the order they began, whatever the order of approval",
       {qt::ReceiveStarted{session("b", 20ms)}, qt::ReceiveStarted{session("a", 10ms)}},
       "running:a,b, summary:- net::0:off folder:"},
      {"a receive started twice is listed once",
       {qt::ReceiveStarted{session("a", 10ms)}, qt::ReceiveStarted{session("a", 10ms)}},
       "running:a, summary:- net::0:off folder:"},
      {"an ended receive leaves the list; its summary comes on its own",
       {qt::ReceiveStarted{session("a", 10ms)}, ended("a", qt::HistoryState::kCompleted, 1000),
        qt::ReceiveSummaryChanged{session("a", 10ms)}},
       "running: summary:a net::0:off folder:"},
      {"a dismissed summary is gone",
       {qt::ReceiveSummaryChanged{session("a", 10ms)}, qt::ReceiveSummaryChanged{}},
       "running: summary:- net::0:off folder:"},
      {"the newest network status and folder count",
       {qt::NetworkStatusChanged{{"192.168.1.2", 4242, true}},
        qt::NetworkStatusChanged{{"", 4242, false}}, qt::ReceiveFolderChanged{"/tmp/a"},
        qt::ReceiveFolderChanged{"/tmp/b"}},
       "running: summary:- net::4242:off folder:/tmp/b"},
  };
  for (const Row& row : rows) {
    AppModel m;
    m.Apply(row.events);
    EXPECT_EQ(receiverPicture(m), row.want) << row.why;
  }
}

TEST(AppModel, TrustAndTheSendsFiguresComeFromTheEvents) {
  AppModel m;
  // One repeated letter makes the variants easy to build: 'A' differs from it in case only, 'b' is
  // another certificate.
  const std::string cert(64, 'a');
  EXPECT_FALSE(m.IsTrusted(cert)) << "no settings yet";
  qt::Settings settings;
  settings.DeviceName = "Desk";
  settings.TrustedPeers.push_back(qt::TrustedPeer{cert, "Pixel", "Android"});
  // Trust has no event of its own here; it comes with the settings, so IsTrusted must change its
  // answer once they are applied.
  m.Apply(qt::SettingsChanged{settings});
  EXPECT_TRUE(m.IsTrusted(cert));
  EXPECT_TRUE(m.IsTrusted(std::string(64, 'A'))) << "any case";
  EXPECT_FALSE(m.IsTrusted(std::string(64, 'b')));
  EXPECT_FALSE(m.IsTrusted("")) << "no certificate is never trusted";
  EXPECT_EQ(m.Settings().DeviceName, "Desk");

  // A send: the receiver's name and total once resolved, written bytes ahead of the confirmed
  // ones and never going back, and the speed measured on what was written.
  qt::SendStateChanged resolved{"s1", qt::SendState::kWaiting};
  // The name and total arrive with the state change, before any progress, and must already be on
  // the entry.
  resolved.peerName = "192.168.1.9:4242";
  resolved.totalBytes = 20000;
  m.Apply(resolved);
  const TransferEntry* t = m.FindTransfer(qt::Direction::kOutbound, "s1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->peerName, "192.168.1.9:4242");
  EXPECT_EQ(t->totalBytes, 20000);
  struct Step {
    std::chrono::milliseconds at;
    std::int64_t confirmed, sent;
    // Differs from sent in the last step, where the reported figure is lower than one already
    // seen.
    std::int64_t wantSent;
    double wantSpeed;
  };
  // The first sample only sets a starting point. Then 5000 bytes in 250 ms give 20000 per second.
  // The next 5000 take 500 ms, which is 10000, and blending 35 % of that with 65 % of the old
  // speed gives 16500. The last report of 9000 is below 11000, so the sent bytes and the speed
  // stay.
  const std::vector<Step> steps = {
      {0ms, 0, 1000, 1000, 0},
      {250ms, 2000, 6000, 6000, 20000},
      {750ms, 6000, 11000, 11000, 0.35 * 10000 + 0.65 * 20000},
      {800ms, 6000, 9000, 11000, 0.35 * 10000 + 0.65 * 20000},  // never goes back
  };
  for (const Step& s : steps) {
    qt::TransferProgress p{"s1", "", qt::Direction::kOutbound, s.confirmed, 20000, kT0 + s.at};
    // Written bytes are set apart from the confirmed ones, and the speed must follow them: the
    // confirmed 2000 bytes at 250 ms would give 8000, not 20000.
    p.sentBytes = s.sent;
    m.Apply(p);
    t = m.FindTransfer(qt::Direction::kOutbound, "s1");
    EXPECT_EQ(t->confirmedBytes, s.confirmed) << s.at.count();
    EXPECT_EQ(t->sentBytes, s.wantSent) << s.at.count();
    EXPECT_DOUBLE_EQ(t->bytesPerSecond, s.wantSpeed) << s.at.count();
  }
}

TEST(AppModel, ABrokenSendResumesWithoutReadingThePauseOrTheJumpAsSpeed) {
  using St = qt::SendState;
  // The receiver had verified 48000 bytes when the connection broke, more than the sender had
  // seen acknowledged (40000); the retry continues from there.
  struct Step {
    const char* what;
    std::optional<St> state;  // a state change, else progress
    // Sent with state changes only. Progress rows repeat the value the entry must have kept, as
    // every row checks it; the same holds for resumedAt.
    int attempt;
    std::int64_t resumedAt;
    // Used by progress rows alone; the state changes are applied without a time.
    std::chrono::milliseconds at;
    std::int64_t confirmed, sent;  // progress only
    std::int64_t wantConfirmed, wantSent;
    double wantSpeed;
    bool wantTimeLeft;
  };
  // In the first run 40000 bytes are written in one second. The break drops the sent count from
  // 50000 to the 40000 acknowledged, and the granted offset lifts both counts to 48000. The sample
  // at 31000 ms must only set a new starting point: measured from the old one, 3000 bytes in 30 s
  // would read as 100 per second. The next 10000 bytes in one second then give exactly 10000, with
  // nothing blended in from the old 40000.
  const std::vector<Step> steps = {
      {"sending", St::kSending, 0, 0, 0ms, 0, 0, 0, 0, 0, false},
      {"first bytes", std::nullopt, 0, 0, 0ms, 0, 10000, 0, 10000, 0, false},
      {"a second later", std::nullopt, 0, 0, 1000ms, 40000, 50000, 40000, 50000, 40000, true},
      {"the connection breaks: unacknowledged bytes are gone, no speed", St::kReconnecting, 1, 0, 0ms, 0, 0,
       40000, 40000, 0, false},
      {"the first retry did not connect", St::kReconnecting, 2, 0, 0ms, 0, 0, 40000, 40000, 0, false},
      {"connected: waiting for the receiver", St::kWaiting, 2, 0, 0ms, 0, 0, 40000, 40000, 0, false},
      {"the stream continues at the granted offset", St::kSending, 2, 48000, 0ms, 0, 0, 48000, 48000, 0, false},
      {"30 s later, the first bytes: a new start, not a speed", std::nullopt, 2, 48000, 31000ms, 48000, 53000,
       48000, 53000, 0, false},
      {"a second later", std::nullopt, 2, 48000, 32000ms, 58000, 63000, 58000, 63000, 10000, true},
  };
  // One model runs through all the rows, so their order matters: each row starts from the state
  // the previous one left.
  AppModel m;
  for (const Step& s : steps) {
    if (s.state) {
      qt::SendStateChanged e{"s1", *s.state};
      e.totalBytes = 100000;
      e.attempt = s.attempt;
      e.resumedAt = s.resumedAt;
      m.Apply(e);
    } else {
      qt::TransferProgress p{"s1", "", qt::Direction::kOutbound, s.confirmed, 100000, kT0 + s.at};
      p.sentBytes = s.sent;
      m.Apply(p);
    }
    // Checked after every row, so the message names the step at which the entry first went wrong.
    const TransferEntry* t = m.FindTransfer(qt::Direction::kOutbound, "s1");
    ASSERT_NE(t, nullptr) << s.what;
    EXPECT_EQ(t->confirmedBytes, s.wantConfirmed) << s.what;
    EXPECT_EQ(t->sentBytes, s.wantSent) << s.what;
    EXPECT_DOUBLE_EQ(t->bytesPerSecond, s.wantSpeed) << s.what;
    EXPECT_EQ(t->timeLeft.has_value(), s.wantTimeLeft) << s.what;
    EXPECT_EQ(t->attempt, s.attempt) << s.what;
    EXPECT_EQ(t->resumedAt, s.resumedAt) << s.what;
  }

  // A retry granted nothing starts over; one whose reconnecting event was lost still counts.
  AppModel over;
  qt::SendStateChanged sending{"s2", St::kSending};
  over.Apply(sending);
  qt::TransferProgress p{"s2", "", qt::Direction::kOutbound, 30000, 100000, kT0};
  p.sentBytes = 35000;
  over.Apply(p);
  qt::SendStateChanged again{"s2", St::kSending};
  // The higher attempt is all that tells this event from the first one. It must be enough to start
  // a new try, and as resumedAt is not set, the 30000 confirmed and 35000 sent bytes fall back to
  // 0.
  again.attempt = 1;
  over.Apply(again);
  const TransferEntry* t = over.FindTransfer(qt::Direction::kOutbound, "s2");
  EXPECT_EQ(t->confirmedBytes, 0);
  EXPECT_EQ(t->sentBytes, 0);
  EXPECT_EQ(t->attempt, 1);
}

}  // namespace
}  // namespace kestrava::appmodel
