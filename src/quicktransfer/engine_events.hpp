// The typed events the engine reports to a front end, and the bounded queue that holds them
// until the front end's own thread takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/nearby_peer.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/settings.hpp"

namespace kestrava::quicktransfer {

enum class Direction { kInbound, kOutbound };

// Why an offer stopped waiting for the user without the user deciding.
enum class WithdrawReason { kCancelled, kExpired, kConnectionLost, kReceiverStopped };

// An offer reached this device; `autoAccepted` when the trusted rule approved it already (its
// ReceiveStarted follows). It arrives again for an offer already shown, which then replaces the
// earlier one: when a decision was refused by the final look at the folder (it changed since
// the offer was shown; `refusal` says why and the offer waits), and when the receive folder
// changed and the offer's conflicts were inspected anew (`refusal` empty).
struct OfferArrived {
  PendingOffer offer;
  bool autoAccepted = false;
  std::string refusal;
};

// An offer that was waiting for the user is gone; its TransferEnded follows.
struct OfferWithdrawn {
  std::string sessionID;
  WithdrawReason reason = WithdrawReason::kCancelled;
};

// An approved offer starts receiving (the user's approval or the trusted rule): the receive as
// it stands at approval, with the folder it saves into.
struct ReceiveStarted {
  ReceiveSessionView session;
};

// The summary of the last completed receive that held a file or folder; none once a new
// receive starts or the summary is dismissed. A later one replaces an earlier one.
struct ReceiveSummaryChanged {
  std::optional<ReceiveSessionView> summary;
};

// Where a send stands before its bytes flow; the bytes are reported by TransferProgress.
// kReconnecting: the connection broke during the stream to a receiver that keeps what it
// verified; the send retries by itself and goes back to kWaiting or kSending.
enum class SendState {
  kResolving,
  kPreparing,
  kWaiting,
  kSending,
  kCompleted,
  kFailed,
  kCancelled,
  kReconnecting,
};

struct SendStateChanged {
  std::string sendID;
  SendState state = SendState::kResolving;
  std::string peerName = {};   // the receiver's name or address, once the target is resolved
  std::int64_t totalBytes = 0;  // once the items are prepared (from kWaiting on)
  int attempt = 0;              // the retry under way (1, 2, ...), 0 before the first break
  std::int64_t resumedAt = 0;   // the offset the receiver granted on the last retry; 0: none
};

// Bytes so far. Inbound: `id` is the history id; outbound: the send's id. `sentBytes` is what
// was written to the receiver (outbound; inbound it equals `confirmedBytes`), `confirmedBytes`
// what the receiver acknowledged. At most one event per transfer every kProgressEventInterval,
// and always one when everything is confirmed.
struct TransferProgress {
  std::string id;
  std::string sessionID;  // inbound only
  Direction direction = Direction::kInbound;
  std::int64_t confirmedBytes = 0;
  std::int64_t totalBytes = 0;
  common::TimePoint at;
  std::int64_t sentBytes = 0;
};

// A transfer's outcome, emitted once, where it is decided. `state` is the history state written
// with it (completed, rejected, cancelled, interrupted or failed); `reason` the failure text,
// empty on success. Outbound sends that failed before an offer was made carry kFailed.
struct TransferEnded {
  std::string id;         // inbound: history id; outbound: the send's id
  std::string historyID;  // empty when no record was written
  std::string sessionID;  // inbound only
  Direction direction = Direction::kInbound;
  std::string peerName;
  HistoryState state = HistoryState::kUnknown;
  std::int64_t confirmedBytes = 0;
  std::int64_t totalBytes = 0;
  std::map<std::string, std::filesystem::path> savedPaths;  // by item transfer id
  std::string reason;
  // Outbound failures: the error itself, so that a front end can ask what it is or wraps
  // (cancellation, a protocol code) without reading its text.
  std::optional<common::Error> error;
};

struct TextReceived {
  ReceivedText text;
};

// The whole list, trusted first: a later one replaces an earlier one.
struct NearbyDevicesChanged {
  std::vector<NearbyPeer> peers;
};

// The settings after a change, trusted devices included (TrustPeer and UntrustPeer report here;
// IsTrustedIn answers from them): a later one replaces an earlier one.
struct SettingsChanged {
  quicktransfer::Settings settings;
};

// Where senders on the network reach this device, when it changed (an address came or went,
// the preferred one changed): a later one replaces an earlier one.
struct NetworkStatusChanged {
  LANStatusInfo status;
};

// The folder this run receives into, after a change: a later one replaces an earlier one.
struct ReceiveFolderChanged {
  std::filesystem::path folder;
};

// A history or trash operation that ran on the engine's writer thread has finished.
struct HistoryChanged {
  std::string operation;  // the engine call's name: "DeleteOrTrash", "Restore", ...
  std::string id;         // empty for operations on every record
  std::string error;      // empty on success
  bool trashed = false;   // DeleteOrTrash: something went to the trash
};

// A settings change stays in memory but could not be written (or its folder created).
struct SettingsSaveFailed {
  std::string error;
};

// The queue was full and `count` events, outcomes among them, had to go: the front end's view is
// stale and should be read again from the snapshots.
struct EventsLost {
  std::size_t count = 0;
};

using EngineEvent =
    std::variant<OfferArrived, OfferWithdrawn, SendStateChanged, TransferProgress, TransferEnded,
                 TextReceived, NearbyDevicesChanged, SettingsChanged, SettingsSaveFailed,
                 HistoryChanged, EventsLost, ReceiveStarted, ReceiveSummaryChanged,
                 NetworkStatusChanged, ReceiveFolderChanged>;

inline constexpr std::chrono::milliseconds kProgressEventInterval{100};

}  // namespace kestrava::quicktransfer
