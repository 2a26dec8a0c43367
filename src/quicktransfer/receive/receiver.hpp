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
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/identity/sender_proof.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/internal/serial_worker.hpp"
#include "quicktransfer/receive/authority.hpp"
#include "quicktransfer/receive/kept_staging.hpp"
#include "quicktransfer/receive/session.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace kestrava::quicktransfer {

struct receiveBinding;
struct resumeCheck;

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
// How long a resumed grant waits for the check of the kept bytes (inside the sender's 20 s for
// an answer); after that the transfer starts over from 0.
inline constexpr std::chrono::seconds kResumeCheckWait{12};
// How long a resumed offer waits for a stalled earlier attempt of the same transfer to let go.
inline constexpr std::chrono::seconds kTakeOverWait{5};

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
  // Keeps the verified part of a broken transfer for a sender that asks to resume, and says so
  // in the hello answer.
  bool resume = true;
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
  // The two halves of a transfer, one object per connection, over this receiver's one table of
  // sessions and bindings.
  friend class ControlChannel;
  friend class DataChannel;
  explicit Receiver(ReceiverConfig config);

  // Admission shared by both paths.
  struct handlerGate;
  static WsAdmission admit(handlerGate& gate, const WsUpgradeInfo& info);

  // A session's binding, or the refusal a sender gets when it has none.
  common::Result<std::shared_ptr<receiveBinding>> lookupBinding(const std::shared_ptr<Session>& s);
  // The data channel's end: the binding revoked with the history message of a failure
  // (`interrupted`: the connection's; otherwise the transfer's own).
  void failDataBinding(const std::shared_ptr<receiveBinding>& binding, bool interrupted);
  // The book-keeping of a committed transfer: where its items went, its texts, the summary,
  // the history record and its events.
  void recordCommitted(const std::shared_ptr<receiveBinding>& binding,
                       std::map<std::string, std::filesystem::path> saved,
                       std::vector<ReceivedText> texts, std::int64_t totalBytes);

  // Approve without its ReceiveStarted, for callers that report the offer first.
  common::Status approve(std::string_view sessionID, std::string_view manifestSha256,
                         ConflictDecision decision);
  void publishStarted(std::string_view sessionID);

  // Kept staging (see kept_staging.hpp). A kept folder goes into the table, making room under
  // the caps; a resumed offer takes its entry out, and a grant settles its check.
  void keepStaging(KeptStaging kept);
  void keepSwept(std::vector<KeptStaging> swept);
  std::optional<KeptStaging> takeKeptLocked(const std::string& digest, bool asksResume,
                                            std::string_view cert);
  // An earlier attempt of the same transfer that still streams (its sender's side of the
  // connection is gone, ours not yet) is ended, and its kept staging waited for.
  void takeOverStalled(const std::shared_ptr<Session>& session, const std::string& digest);
  void startCheck(const std::shared_ptr<receiveBinding>& binding);
  // The offset a grant may carry: the kept offset once the check passed, else 0 (the staging
  // is dropped then).
  std::int64_t settleResume(resumeCheck& check);
  // A resumed offer that ends before its stream: its staging goes back to the table (the
  // answer is until when it can be resumed), or is dropped (0) when the offer was declined or
  // cancelled or its check was still running.
  std::int64_t releaseResume(resumeCheck& check, bool drop);
  // The history record of a kept transfer says until when it can be resumed (0: no longer).
  void markResumable(const std::string& historyID, std::int64_t untilMilli);
  void dropKept(std::vector<KeptStaging> dropped);
  void expireKept();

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
  // the transfer's end (unless its commit reported that already). `cause` says why an offer
  // still waiting went away.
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

  mutable std::mutex mu_;  // guards receiveDir_ to kept_
  std::filesystem::path receiveDir_;
  bool trustedAutoSave_ = true;
  std::function<bool(std::string_view)> trustedPeerChecker_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, std::shared_ptr<receiveBinding>> bindings_;
  std::map<std::string, std::shared_ptr<receiveBinding>> dataTokens_;
  std::vector<ReceivedText> texts_;
  std::optional<ReceiveSessionView> recentSummary_;
  std::map<std::string, KeptStaging> kept_;  // by manifest digest
  std::condition_variable keptCv_;           // with mu_: an entry went into kept_

  const bool resume_;
  // Reads kept bytes back for resumed offers, one at a time, off the connections' threads.
  SerialWorker checker_;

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
