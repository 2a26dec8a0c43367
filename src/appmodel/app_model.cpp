// How each engine event changes the front-end state.
#include "appmodel/app_model.hpp"

#include <algorithm>
#include <variant>

#include "kbp/catalogue.hpp"
#include "quicktransfer/engine.hpp"

namespace kestrava::appmodel {

using hs = qt::HistoryState;

// Keeps the front-end state in step with the engine by replaying its events. Apply visits the
// event variant and overload resolution picks the matching on() handler, so an event type without
// a handler does not compile. Handlers for transfers find or create their entry through
// transfer(), while offers leave the waiting list once they are decided, withdrawn, receiving
// bytes or ended. Events must be applied in the order they came, because the send handler compares
// each one with the state left by the one before. After lost events stale_ stays set until Resync
// reads the engine's current state.
void AppModel::Apply(const qt::EngineEvent& event) {
  std::visit([this](const auto& e) { on(e); }, event);
}

// An EventsLost in the middle only marks the model stale; the events after it are still applied.
void AppModel::Apply(const std::vector<qt::EngineEvent>& events) {
  for (const auto& e : events) Apply(e);
}

// The pointer reaches into offers_, so it must not be kept across OfferDecided or Resync, which
// erase or replace entries.
const OfferEntry* AppModel::FindOffer(std::string_view sessionID) const {
  for (const auto& o : offers_) {
    if (o.offer.SessionID == sessionID) return &o;
  }
  return nullptr;
}

common::Status AppModel::SetChoice(std::string_view sessionID, qt::ConflictDecision choice) {
  for (auto& o : offers_) {
    if (o.offer.SessionID != sessionID) continue;
    // The refusal comes before the assignment, so a rejected Replace leaves the earlier choice as
    // it was.
    if (choice == qt::ConflictDecision::kReplace && !o.offer.CanReplaceAll) {
      return common::Fail(std::string(kbp::msg::kCannotReplace));
    }
    // Any decision other than kReplace is stored as kKeepBoth, so an entry holds just one of these
    // two.
    o.choice = choice == qt::ConflictDecision::kReplace ? qt::ConflictDecision::kReplace
                                                        : qt::ConflictDecision::kKeepBoth;
    return common::Ok();
  }
  return common::Fail(std::string(kErrUnknownOffer));
}

void AppModel::OfferDecided(std::string_view sessionID) {
  std::erase_if(offers_, [&](const OfferEntry& o) { return o.offer.SessionID == sessionID; });
}

// Direction is part of the match because inbound keys are session ids and outbound keys are send
// ids, two separate sets.
const TransferEntry* AppModel::FindTransfer(qt::Direction direction, std::string_view key) const {
  for (const auto& t : transfers_) {
    if (t.direction == direction && t.key == key) return &t;
  }
  return nullptr;
}

// Finds the entry or appends a new one, so a handler works even when the event that would have
// introduced the transfer was missed.
TransferEntry& AppModel::transfer(qt::Direction direction, const std::string& key) {
  for (auto& t : transfers_) {
    if (t.direction == direction && t.key == key) return t;
  }
  TransferEntry& t = transfers_.emplace_back();
  t.key = key;
  t.direction = direction;
  t.state = direction == qt::Direction::kInbound ? hs::kRunning : hs::kWaiting;
  // Trimming may erase from the deque and so invalidate t. The new entry has not ended and
  // therefore survives as the last one, which is why back() is returned instead of t.
  forgetOldEnded();
  return transfers_.back();
}

void AppModel::forgetOldEnded() {
  std::size_t ended = std::count_if(transfers_.begin(), transfers_.end(),
                                    [](const TransferEntry& t) { return t.ended; });
  // Walks from the oldest entry and drops ended ones until kKeptEndedTransfers remain. With 203
  // ended, the first three ended entries go; running or waiting ones between them are stepped over
  // and never count towards the limit.
  for (auto it = transfers_.begin(); it != transfers_.end() && ended > kKeptEndedTransfers;) {
    if (it->ended) {
      it = transfers_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
}

const qt::ReceivedText* AppModel::FindText(std::string_view itemID) const {
  for (const auto& t : texts_) {
    if (t.ID == itemID) return &t;
  }
  return nullptr;
}

void AppModel::DismissText(std::string_view itemID) {
  std::erase_if(texts_, [&](const qt::ReceivedText& t) { return t.ID == itemID; });
}

void AppModel::Resync(const qt::Engine& engine) {
  std::deque<OfferEntry> fresh;
  for (auto& o : engine.PendingOffers()) {
    OfferEntry entry{std::move(o)};
    // FindOffer still searches the old offers_, which is replaced only after this loop, so a
    // choice already made carries over by session id.
    if (const OfferEntry* known = FindOffer(entry.offer.SessionID)) entry.choice = known->choice;
    fresh.push_back(std::move(entry));
  }
  offers_ = std::move(fresh);
  nearby_ = engine.NearbyPeers();
  receiving_ = engine.ActiveReceiveSessions();
  summary_ = engine.CompletedReceiveSummary();
  network_ = engine.LANStatus();
  receiveFolder_ = engine.ReceiveDir();
  settings_ = engine.Settings();
  stale_ = false;
}

bool AppModel::IsTrusted(std::string_view certSha256) const {
  // The empty check comes first, so a peer without a certificate hash is not trusted, whatever the
  // settings hold.
  return !certSha256.empty() && qt::IsTrustedIn(settings_, certSha256);
}

// A repeated event for a session replaces its view instead of adding a second one.
void AppModel::on(const qt::ReceiveStarted& e) {
  const auto same = [&](const qt::ReceiveSessionView& v) { return v.SessionID == e.session.SessionID; };
  if (auto it = std::find_if(receiving_.begin(), receiving_.end(), same); it != receiving_.end()) {
    *it = e.session;
  } else {
    receiving_.push_back(e.session);
  }
  // The receiver's own order: by when each session began.
  std::stable_sort(receiving_.begin(), receiving_.end(),
                   [](const auto& a, const auto& b) { return a.StartedAt < b.StartedAt; });
}

void AppModel::on(const qt::OfferArrived& e) {
  TransferEntry& t = transfer(qt::Direction::kInbound, e.offer.SessionID);
  t.peerName = e.offer.SenderName;
  t.manifest = e.offer.Manifest;
  t.totalBytes = e.offer.Manifest.SizeBytes;
  t.state = e.autoAccepted ? hs::kRunning : hs::kWaiting;
  // An automatically accepted offer needs no decision, so it gets a transfer entry but is not put
  // among the waiting offers.
  if (e.autoAccepted) return;
  // An offer that arrives again (looked at anew after a folder change, or back after a refused
  // decision) replaces the one shown, with the user's choice kept where it still applies.
  for (OfferEntry& o : offers_) {
    if (o.offer.SessionID != e.offer.SessionID) continue;
    o.offer = e.offer;
    if (!o.offer.CanReplaceAll) o.choice = qt::ConflictDecision::kKeepBoth;
    return;
  }
  offers_.push_back(OfferEntry{e.offer});
}

void AppModel::on(const qt::OfferWithdrawn& e) { OfferDecided(e.sessionID); }

void AppModel::on(const qt::SendStateChanged& e) {
  TransferEntry& t = transfer(qt::Direction::kOutbound, e.sendID);
  using St = qt::SendState;
  // These flags compare the event with the entry's old sendState and attempt, so they must be
  // worked out before both are overwritten below.
  const bool reconnecting = e.state == St::kReconnecting;
  const bool wasReconnecting = t.sendState == St::kReconnecting;
  const bool breaks = reconnecting && !wasReconnecting;
  // Back on a connection after a break (also when the reconnecting event itself was missed).
  const bool backOn = !reconnecting && !qt::Finished(e.state) && (wasReconnecting || e.attempt != t.attempt);
  // A retry's stream starts at the offset the receiver granted (0: from the beginning).
  const bool streamsAgain = e.state == St::kSending && e.attempt > 0 &&
                            (t.sendState != St::kSending || e.attempt != t.attempt);
  // Example: 900 bytes written and 600 confirmed when the link breaks, so sentBytes falls back to
  // 600. If attempt 1 then starts sending with resumedAt 500, both counters become 500 and the
  // rate starts empty.
  if (!t.ended && (breaks || backOn || streamsAgain)) {
    // The speed is measured again from here, so neither the pause nor the jump to the granted
    // offset reads as speed.
    t.rate = TransferRate{};
    t.bytesPerSecond = 0;
    t.timeLeft.reset();
    // What was written on the lost connection and not acknowledged did not arrive.
    if (breaks || backOn) t.sentBytes = t.confirmedBytes;
    if (streamsAgain) t.confirmedBytes = t.sentBytes = e.resumedAt;
  }
  t.attempt = e.attempt;
  t.resumedAt = e.resumedAt;
  t.sendState = e.state;
  if (!e.peerName.empty()) t.peerName = e.peerName;
  if (e.totalBytes > 0) t.totalBytes = e.totalBytes;
  // Every send state but kSending shows as waiting, finished ones too, until TransferEnded brings
  // the final history state. Once that has come, a late event must not overwrite it.
  if (!t.ended) {
    t.state = e.state == qt::SendState::kSending ? hs::kRunning : hs::kWaiting;
  }
}

void AppModel::on(const qt::TransferProgress& e) {
  const std::string& key = e.direction == qt::Direction::kInbound ? e.sessionID : e.id;
  TransferEntry& t = transfer(e.direction, key);
  // Progress that arrives after the end must not set the entry back to running.
  if (t.ended) return;
  if (e.direction == qt::Direction::kInbound) {
    t.historyID = e.id;
    OfferDecided(e.sessionID);  // bytes flow: it was approved
  }
  t.state = hs::kRunning;
  t.confirmedBytes = e.confirmedBytes;
  const bool outbound = e.direction == qt::Direction::kOutbound;
  // The maximum keeps the outbound count from falling within one connection: with 700 shown, an
  // event saying 650 sent and 680 confirmed leaves 700. Inbound has no separate written count, so
  // the confirmed one serves for both.
  t.sentBytes = outbound ? std::max({t.sentBytes, e.sentBytes, e.confirmedBytes}) : e.confirmedBytes;
  t.totalBytes = e.totalBytes;
  t.rate.Add(e.at, t.sentBytes);
  t.bytesPerSecond = t.rate.BytesPerSecond();
  t.timeLeft = t.rate.TimeLeft(e.totalBytes);
}

void AppModel::on(const qt::TransferEnded& e) {
  const std::string& key = e.direction == qt::Direction::kInbound ? e.sessionID : e.id;
  if (e.direction == qt::Direction::kInbound) {
    OfferDecided(e.sessionID);
    std::erase_if(receiving_, [&](const qt::ReceiveSessionView& v) { return v.SessionID == e.sessionID; });
  }
  // The entry is created here if no earlier event named this transfer, so its end is still shown.
  TransferEntry& t = transfer(e.direction, key);
  t.historyID = e.historyID;
  if (!e.peerName.empty()) t.peerName = e.peerName;
  t.state = e.state;
  t.ended = true;
  t.confirmedBytes = e.confirmedBytes;
  t.totalBytes = e.totalBytes;
  t.savedPaths = e.savedPaths;
  t.reason = e.reason;
  t.bytesPerSecond = 0;
  t.timeLeft.reset();
  // Must stay last: it can erase entries, this one included when it is the oldest of too many, and
  // t may dangle afterwards.
  forgetOldEnded();
}

void AppModel::on(const qt::TextReceived& e) {
  // The first copy wins when the same text id arrives twice.
  if (!FindText(e.text.ID)) texts_.push_back(e.text);
}

void AppModel::on(const qt::NearbyDevicesChanged& e) { nearby_ = e.peers; }

}  // namespace kestrava::appmodel
