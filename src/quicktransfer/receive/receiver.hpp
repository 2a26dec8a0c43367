// The inbound server: admission of senders, the "/ws" control channel, the "/file" data channel,
// offers for the user, one-time file tokens, received texts, housekeeping and history records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "kbp/envelope.hpp"
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/identity/sender_proof.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/receive/authority.hpp"
#include "quicktransfer/receive/session.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace boost::json {
class object;
}

namespace kestrava::quicktransfer {

struct receiveBinding;

inline constexpr std::size_t kMaxAdmittedConnections = 16;
// Connections one source address may hold at once, those still in their TLS handshake
// included: one device on the network cannot take the slots every other sender needs.
inline constexpr std::size_t kConnectionsPerAddress = 4;
// A connection must finish its TLS handshake this soon after it was accepted, and its request
// header must have arrived by the header time-out.
inline constexpr std::chrono::seconds kTLSHandshakeTimeout{3};
inline constexpr std::chrono::seconds kRequestHeaderTimeout{10};
inline constexpr std::size_t kControlMessageLimit = 1'048'576;
inline constexpr std::chrono::seconds kHelloDeadline{10};
inline constexpr std::size_t kMaxReceiverSessions = 8;
inline constexpr std::chrono::seconds kFileTokenLifetime{30};
inline constexpr std::chrono::seconds kWatchdogPeriod{2};
inline constexpr std::chrono::seconds kReceivedTextLifetime{600};
// How long Close waits for the connection handlers, and what it says when one outlives that.
inline constexpr std::chrono::milliseconds kReceiverCloseWait{2'000};
inline constexpr std::string_view kErrHandlersStillRunning =
    "receiver closed with connection handlers still running";

inline constexpr std::string_view kReceiverStoppedMessage = "Receiver stopped";
inline constexpr std::string_view kExpiredMessage =
    "Transfer interrupted or expired. Send again with a new approval.";
inline constexpr std::string_view kInterruptedMessage =
    "Connection closed before completion. Send again with a new approval.";
inline constexpr std::string_view kFailedMessage = "Transfer failed before completion.";
inline constexpr std::string_view kStagingPrefix = ".kestrava-staging-";

struct ReceiverConfig {
  std::string listenAddr = "0.0.0.0:0";
  std::shared_ptr<const TLSIdentity> identity;
  std::filesystem::path receiveDir;
  std::shared_ptr<HistoryStore> history;  // may be null: nothing is recorded
  std::function<void()> onChange;
  std::function<void(const PendingOffer&)> onIncoming;
  // Told each event where its outcome is decided, with no lock held.
  std::function<void(EngineEvent)> onEvent;
  std::shared_ptr<const common::Clock> clock = common::RealClock();
  // Wall-clock waits of the network handlers; shortened only by tests.
  std::chrono::milliseconds helloDeadline = kHelloDeadline;
  std::chrono::milliseconds fileHandshakeDeadline = kHelloDeadline;
  std::chrono::milliseconds watchdogPeriod = kWatchdogPeriod;
  std::chrono::milliseconds handshakeTimeout = kTLSHandshakeTimeout;
  std::chrono::milliseconds headerTimeout = kRequestHeaderTimeout;
  std::size_t connectionsPerAddress = kConnectionsPerAddress;  // 0: no share
};

class Receiver {
 public:
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::uint16_t Port() const;
  const std::shared_ptr<const TLSIdentity>& Identity() const { return identity_; }

  common::Status SetReceiveDir(const std::filesystem::path& path);
  std::filesystem::path ReceiveDir() const;
  void SetTrustedAutoSave(bool on);
  bool TrustedAutoSave() const;
  void SetTrustedPeerChecker(std::function<bool(std::string_view)> checker);
  common::Result<std::string> IssueInvitation();

  // From memory: each offer's conflicts were inspected when it arrived (and again when the
  // folder changes); Approve looks at the folder once more.
  std::vector<PendingOffer> PendingOffers() const;
  common::Status Approve(std::string_view sessionID, std::string_view manifestSha256,
                         ConflictDecision decision);
  common::Status Reject(std::string_view sessionID);
  // A front end's decision in two halves, so that its thread never waits on the disk.
  // ReserveDecision answers from memory: an approval needs the offer still waiting under this
  // digest, and a Replace needs the offer's conflicts (as inspected when it arrived or the folder
  // changed) all safe to replace. A reserved offer is no longer listed and further approvals are
  // refused until CompleteDecision, run on a worker thread, has looked at the folder once more
  // and approved, or rejected. When that final look refuses (the folder changed since), nothing
  // is replaced: the offer waits again, inspected anew, and is announced again by an
  // OfferArrived carrying the refusal.
  common::Status ReserveDecision(std::string_view sessionID, std::string_view manifestSha256,
                                 ConflictDecision decision);
  void CompleteDecision(std::string_view sessionID, std::string_view manifestSha256,
                        ConflictDecision decision);
  void CancelTransfer(std::string_view id);
  std::vector<ReceivedText> ReceivedTexts();
  void DismissText(std::string_view id);
  std::vector<ReceiveSessionView> ActiveReceiveSessions();
  std::optional<ReceiveSessionView> CompletedReceiveSummary() const;
  void DismissReceiveSummary();
  // Stops everything: running transfers end "INTERRUPTED" with "Receiver stopped". Waits at
  // most kReceiverCloseWait for the connection handlers to end; when one is still running then,
  // fails with kErrHandlersStillRunning and the destructor joins it.
  common::Status Close();

 private:
  friend common::Result<std::unique_ptr<Receiver>> NewReceiver(ReceiverConfig config);
  explicit Receiver(ReceiverConfig config);

  struct controlConn;
  using Payload = common::Result<boost::json::object>;

  // Admission shared by both paths.
  struct handlerGate;
  static WsAdmission admit(handlerGate& gate, const WsUpgradeInfo& info);

  // Control channel.
  void handleWS(WsConn conn);
  kbp::Envelope dispatchControl(controlConn& cc, std::string_view message);
  Payload handleHello(controlConn& cc, std::string_view payload);
  Payload handleOffer(const std::shared_ptr<Session>& session, std::string_view payload);
  Payload handleStatus(const std::shared_ptr<Session>& session);
  Payload handleStart(const std::shared_ptr<Session>& session);
  Payload handleCancel(const std::shared_ptr<Session>& session);
  common::Result<std::shared_ptr<receiveBinding>> lookupBinding(const std::shared_ptr<Session>& s);

  // Data channel.
  void handleFile(WsConn conn);
  common::Result<std::shared_ptr<receiveBinding>> claimDataToken(std::string_view token,
                                                                 std::string_view transferId,
                                                                 std::string_view manifestSha256);
  void streamUpload(WsConn& conn, const std::shared_ptr<receiveBinding>& binding);
  struct itemSink;
  common::Status commitVerifiedSinks(const std::shared_ptr<receiveBinding>& binding,
                                     const std::filesystem::path& receiveDir,
                                     ConflictDecision decision, std::vector<itemSink>& sinks,
                                     std::int64_t totalBytes, const std::string& rootSha256);
  void failDataBinding(const std::shared_ptr<receiveBinding>& binding, bool interrupted);

  // Approve without its ReceiveStarted, for callers that report the offer first.
  common::Status approve(std::string_view sessionID, std::string_view manifestSha256,
                         ConflictDecision decision);
  void publishStarted(std::string_view sessionID);

  // Housekeeping, history and display.
  // A session's binding (null when there is none) and the receive folder as they are now: the
  // one lookup behind every decision on an offer.
  std::pair<std::shared_ptr<receiveBinding>, std::filesystem::path> bindingOf(
      std::string_view sessionID) const;
  std::pair<std::vector<ConflictItem>, bool> inspectConflicts(
      const std::filesystem::path& receiveDir, const Manifest& manifest) const;
  PendingOffer pendingOfferFor(const std::shared_ptr<receiveBinding>& binding,
                               const std::filesystem::path& receiveDir) const;
  void expireSessions();
  void watchdogLoop();
  // Ends a binding once: its final history record, and the events of a withdrawn offer and of
  // the transfer's end. `cause` says why an offer still waiting went away.
  void revokeBinding(const std::shared_ptr<receiveBinding>& binding, std::string_view reason,
                     WithdrawReason cause);
  void emitEnded(const std::shared_ptr<receiveBinding>& binding, HistoryState state,
                 std::int64_t confirmedBytes, std::string_view message);
  void publish(EngineEvent event) const;
  // An offer for the user: its event, and the incoming callback unless it was approved already.
  void announceOffer(OfferArrived arrived) const;
  void saveHistory(const std::shared_ptr<receiveBinding>& binding, HistoryState state,
                   std::int64_t confirmedBytes, std::string_view message);
  ReceiveSessionView snapshotView(const std::shared_ptr<receiveBinding>& binding,
                                  HistoryState state);
  void notifyChange() const;

  const std::shared_ptr<const TLSIdentity> identity_;
  const std::shared_ptr<const common::Clock> clock_;
  Authority authority_;
  const std::shared_ptr<SenderReplayGuard> replayGuard_;
  const std::shared_ptr<HistoryStore> history_;
  const std::function<void()> onChange_;
  const std::function<void(const PendingOffer&)> onIncoming_;
  const std::function<void(EngineEvent)> onEvent_;
  const std::chrono::milliseconds helloDeadline_;
  const std::chrono::milliseconds fileHandshakeDeadline_;
  const std::chrono::milliseconds watchdogPeriod_;

  mutable std::mutex mu_;  // guards receiveDir_ to recentSummary_
  std::filesystem::path receiveDir_;
  bool trustedAutoSave_ = true;
  std::function<bool(std::string_view)> trustedPeerChecker_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, std::shared_ptr<receiveBinding>> bindings_;
  std::map<std::string, std::shared_ptr<receiveBinding>> dataTokens_;
  std::vector<ReceivedText> texts_;
  std::optional<ReceiveSessionView> recentSummary_;

  // Admission count and running handlers, shared with the server's hooks so that a late hook
  // never reaches a receiver that is gone.
  struct handlerGate {
    std::atomic<std::int32_t> activeConns{0};
    std::atomic<bool> closed{false};
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  const std::shared_ptr<handlerGate> gate_ = std::make_shared<handlerGate>();
  std::unique_ptr<WssServer> server_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopped_ = false;
  std::thread watchdog_;
};

// Creates the receive folder, listens on `listenAddr` with the identity's TLS settings and
// starts serving and the watchdog. Also removes staging folders that a receiver which ended
// abruptly left in the receive folder (never one a live receiver holds).
common::Result<std::unique_ptr<Receiver>> NewReceiver(ReceiverConfig config);
common::Result<std::unique_ptr<Receiver>> NewReceiver(
    std::string listenAddr, std::shared_ptr<const TLSIdentity> identity,
    std::filesystem::path receiveDir, std::shared_ptr<HistoryStore> history,
    std::function<void()> onChange, std::function<void(const PendingOffer&)> onIncoming);

}  // namespace kestrava::quicktransfer
