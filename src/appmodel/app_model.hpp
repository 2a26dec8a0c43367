// The front-end state that is not drawing or printing, fed by the engine's events: offers with
// the user's choice for each, transfers in both directions with speed and time left, received
// texts and nearby devices. One thread owns a model; it is not locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appmodel/transfer_rate.hpp"
#include "common/error.hpp"
#include "quicktransfer/engine_events.hpp"

namespace kestrava::quicktransfer {
class Engine;
}

namespace kestrava::appmodel {

namespace qt = quicktransfer;

inline constexpr std::string_view kErrUnknownOffer = "offer is no longer waiting";
// Finished transfers kept for display; older ones leave the model (the history keeps them).
inline constexpr std::size_t kKeptEndedTransfers = 200;

// An offer waiting for the user, and what the user has chosen for it so far.
struct OfferEntry {
  qt::PendingOffer offer;
  qt::ConflictDecision choice = qt::ConflictDecision::kKeepBoth;
};

// One transfer as a front end shows it. Inbound transfers are keyed by their session id,
// outbound ones by their send id.
struct TransferEntry {
  std::string key;
  qt::Direction direction = qt::Direction::kInbound;
  std::string historyID;  // once known
  std::string peerName;
  qt::Manifest manifest;                  // inbound: what was offered
  std::optional<qt::SendState> sendState;  // outbound: where the send stands
  // Waiting or running while it runs; the history state it ended in afterwards.
  qt::HistoryState state = qt::HistoryState::kWaiting;
  bool ended = false;
  std::int64_t confirmedBytes = 0;
  std::int64_t sentBytes = 0;  // outbound: written to the receiver so far, never less than before
  std::int64_t totalBytes = 0;
  // Outbound: measured on what was written, which runs ahead of the acknowledgements.
  double bytesPerSecond = 0;
  std::optional<std::chrono::seconds> timeLeft;
  std::map<std::string, std::filesystem::path> savedPaths;  // by item transfer id
  std::string reason;
  TransferRate rate;
  int attempt = 0;             // outbound: the retry under way or last made; 0 before any break
  std::int64_t resumedAt = 0;  // outbound: the offset the receiver granted on the last retry
};

class AppModel {
 public:
  void Apply(const qt::EngineEvent& event);
  void Apply(const std::vector<qt::EngineEvent>& events);

  // Offers waiting for the user, oldest first.
  const std::deque<OfferEntry>& Offers() const { return offers_; }
  const OfferEntry* FindOffer(std::string_view sessionID) const;
  // The user's choice for one offer; Replace is refused, with the receiver's own words, where
  // the offer cannot replace safely.
  common::Status SetChoice(std::string_view sessionID, qt::ConflictDecision choice);
  // The engine took the user's decision: the offer stops waiting.
  void OfferDecided(std::string_view sessionID);

  // Running and finished transfers, in the order they appeared.
  const std::deque<TransferEntry>& Transfers() const { return transfers_; }
  const TransferEntry* FindTransfer(qt::Direction direction, std::string_view key) const;

  // Texts received, oldest first, until dismissed.
  const std::vector<qt::ReceivedText>& Texts() const { return texts_; }
  const qt::ReceivedText* FindText(std::string_view itemID) const;
  void DismissText(std::string_view itemID);

  const std::vector<qt::NearbyPeer>& Nearby() const { return nearby_; }

  // Receives that run, in the order they started, and the summary of the last completed one
  // that held a file or folder.
  const std::vector<qt::ReceiveSessionView>& Receiving() const { return receiving_; }
  const std::optional<qt::ReceiveSessionView>& ReceiveSummary() const { return summary_; }
  // Where senders on the network reach this device.
  const qt::LANStatusInfo& Network() const { return network_; }
  // The folder this run receives into.
  const std::filesystem::path& ReceiveFolder() const { return receiveFolder_; }
  // The settings of the last change, trusted devices included.
  const qt::Settings& Settings() const { return settings_; }
  bool IsTrusted(std::string_view certSha256) const;
  // Why the last settings change could not be written; empty when none failed.
  const std::string& SettingsError() const { return settingsError_; }
  void DismissSettingsError() { settingsError_.clear(); }

  // True after the engine reported lost events, until Resync.
  bool Stale() const { return stale_; }
  // Reads again what the lost events would have said (and, at the start, what no event has said
  // yet): waiting offers, nearby devices, running receives and the summary, the network, the
  // receive folder and the settings.
  void Resync(const qt::Engine& engine);

 private:
  TransferEntry& transfer(qt::Direction direction, const std::string& key);
  void forgetOldEnded();

  void on(const qt::OfferArrived& e);
  void on(const qt::OfferWithdrawn& e);
  void on(const qt::SendStateChanged& e);
  void on(const qt::TransferProgress& e);
  void on(const qt::TransferEnded& e);
  void on(const qt::TextReceived& e);
  void on(const qt::NearbyDevicesChanged& e);
  void on(const qt::SettingsChanged& e) { settings_ = e.settings; }
  void on(const qt::SettingsSaveFailed& e) { settingsError_ = e.error; }
  void on(const qt::HistoryChanged&) {}
  void on(const qt::EventsLost&) { stale_ = true; }
  void on(const qt::ReceiveStarted& e);
  void on(const qt::ReceiveSummaryChanged& e) { summary_ = e.summary; }
  void on(const qt::NetworkStatusChanged& e) { network_ = e.status; }
  void on(const qt::ReceiveFolderChanged& e) { receiveFolder_ = e.folder; }

  std::deque<OfferEntry> offers_;
  std::deque<TransferEntry> transfers_;
  std::vector<qt::ReceivedText> texts_;
  std::vector<qt::NearbyPeer> nearby_;
  std::vector<qt::ReceiveSessionView> receiving_;
  std::optional<qt::ReceiveSessionView> summary_;
  qt::LANStatusInfo network_;
  std::filesystem::path receiveFolder_;
  qt::Settings settings_;
  std::string settingsError_;
  bool stale_ = false;
};

}  // namespace kestrava::appmodel
