// The engine: the one object a front end holds for all transfer work. It owns the settings (and
// is the only writer of their file), the device identity, the services built on them, the running
// sends and the queue of typed events it reports through.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/nearby_peer.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/send_handle.hpp"
#include "quicktransfer/settings.hpp"

namespace kestrava::sysplatform::fsatomic {
class FolderLock;
}

namespace kestrava::quicktransfer {

class DigestCache;
class Discovery;
class ResumeTickets;
class EventQueue;
class HistoryStore;
class SerialWorker;
struct SendHooks;
struct TargetEndpoint;
class PinPairResponder;
class Receiver;
enum class SendPhase;

// Called whenever something changed (redraw hook), with no engine lock held.
using ChangeCallback = std::function<void()>;
// Called for each offer that waits for the user.
using IncomingCallback = std::function<void(const PendingOffer&)>;

// What start-up asks of the platform (engine_environment.hpp).
struct EngineEnvironment;

inline constexpr std::chrono::seconds kFlushWait{30};
inline constexpr std::chrono::seconds kLANStatusMaxAge{2};

inline constexpr std::chrono::seconds kEngineCloseBound{5};

class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A copy of the settings; the caller may keep it.
  quicktransfer::Settings Settings() const;
  std::vector<TrustedPeer> TrustedPeers() const;
  bool IsPeerTrusted(std::string_view certSha256) const;

  // Setters check their input and change the settings in memory at once (a refusal returns its
  // message); the file is written on the engine's writer thread, and a write that fails is
  // reported by a SettingsSaveFailed event and by the next Flush. The receive folder is
  // created, and the device name announced, on that thread too, after the write succeeded.
  common::Status SetDeviceName(std::string_view name);
  common::Status SetReceiveDir(std::string_view path);
  common::Status SetTrustedAutoSave(bool on);
  common::Status SetCloseToTray(bool on);
  common::Status SetThemeMode(std::string_view mode);
  common::Status TrustPeer(std::string_view certSha256, std::string_view name,
                           std::string_view platform);
  common::Status UntrustPeer(std::string_view certSha256);
  // Waits (at most kFlushWait) until everything handed to the writer thread and the history
  // worker is done; returns the first failure since the previous Flush. For tools that exit
  // right after a change.
  common::Status Flush();

  std::shared_ptr<const TLSIdentity> Identity() const { return identity_; }
  const std::filesystem::path& ConfigDir() const { return configDir_; }
  const std::filesystem::path& SettingsPath() const { return settingsPath_; }

  // --- receiving (all empty or refused for an engine opened without services) ---
  // The receiver's port; 0 without one.
  std::uint16_t ReceiverPort() const;
  // The folder this run receives into.
  std::filesystem::path ReceiveDir() const;
  // Offers waiting for the user, oldest first; a copy of what the engine holds in memory.
  std::vector<PendingOffer> PendingOffers() const;
  // The user's decision on an offer, answered from the offer in memory (a Replace its conflicts
  // do not allow is refused at once); a refused decision says why and leaves the offer waiting.
  // The final look at the folder and the history record follow on the writer thread, and their
  // outcome arrives as events: the transfer's own, or, when the folder changed since the offer
  // was shown so that the decision cannot stand, an OfferArrived again carrying the refusal.
  common::Status Approve(std::string_view sessionID, std::string_view manifestSha256,
                         ConflictDecision decision);
  common::Status Reject(std::string_view sessionID);
  // Stops a running receive by its session, transfer or history id.
  void CancelReceive(std::string_view id);
  std::vector<ReceivedText> ReceivedTexts() const;
  void DismissText(std::string_view id);
  std::vector<ReceiveSessionView> ActiveReceiveSessions() const;
  std::optional<ReceiveSessionView> CompletedReceiveSummary() const;
  void DismissReceiveSummary();

  // --- sending ---
  // Starts a send on the engine's own thread and returns at once; resolving the target is part
  // of the send. The outcome arrives as a TransferEnded with the handle's id.
  SendHandle Send(SendRequest request);
  // Sends again, on the engine's own thread, an outbound send whose history record is resumable
  // (Outbound and Resumable(now)): the same items, manifest and receiver, without a new pass over
  // the content, from the offset the receiver grants; the same history record goes on. Returns at
  // once like Send; events and the outcome (TransferEnded) carry the handle's id as for Send.
  // A send that cannot go on (the record is not resumable, a source file changed) ends FAILED
  // with the reason, and the record loses its mark.
  SendHandle ResumeSend(std::string_view historyID);
  // The sends the engine knows, running first, then the most recent finished ones.
  std::vector<SendStatus> Sends() const;

  // --- history ---
  // The records in memory, newest first.
  std::vector<HistoryRecord> HistoryRecords() const;
  // One record of the list, from memory.
  std::optional<HistoryRecord> FindHistoryRecord(std::string_view id) const;
  std::vector<HistoryRecord> TrashedRecords() const;
  // Changes move files and write the history, so they run on the history worker (apart from the
  // writer thread, so that a long one never delays a decision on an offer) and each ends
  // with a HistoryChanged event named after the call ("DeleteOrTrash", ...), carrying its error
  // and, for DeleteOrTrash, whether something went to the trash.
  void DeleteOrTrash(std::string_view id);
  void MoveAllFinishedToTrash();
  void Restore(std::string_view id);
  void RestoreAll();
  void DeleteRecordOnly(std::string_view id);
  void ClearFinishedRecordsOnly();
  void Delete(std::string_view id);
  void EmptyTrash();

  // --- events ---
  // Everything that happened since the last call, oldest first (see EventQueue).
  std::vector<EngineEvent> TakeEvents();

  // Nearby devices, trusted first; empty without discovery.
  std::vector<NearbyPeer> NearbyPeers() const;
  // This device's preferred local IPv4 address and the receiver's port: the last answer, looked
  // up again on the writer thread when it is older than kLANStatusMaxAge.
  LANStatusInfo LANStatus() const;
  // Re-announces from the current device name and queries at once; nothing without discovery.
  void RefreshDiscovery();

  // Stops the services and the sends that run; always succeeds. The settings are not written.
  // Returns within kEngineCloseBound, whatever is in flight: sends (PIN queries included) are
  // cancelled and joined, a running trash purge stops after its current record and the history
  // jobs not started are dropped.
  common::Status Close();

  // A fresh single-use connection code with its PIN (registered with the PIN responder when
  // one runs), both valid for 120 s.
  common::Result<ConnectionBundle> IssueConnectionBundle();

 private:
  Engine();
  friend common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path&,
                                                                ChangeCallback,
                                                                const EngineEnvironment&);
  friend common::Result<std::unique_ptr<Engine>> OpenConfigReadOnly(const std::filesystem::path&,
                                                                    const EngineEnvironment&);
  friend common::Result<std::unique_ptr<Engine>> openConfig(const std::filesystem::path&,
                                                            ChangeCallback,
                                                            const EngineEnvironment&, bool);
  friend common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path&,
                                                             ChangeCallback, IncomingCallback,
                                                             const EngineEnvironment&);

  void notify() const;
  void publish(EngineEvent event);
  void nearbyChanged();
  void settingsChanged();
  void runSend(const std::shared_ptr<sendJob>& job);
  // What a send reports as it runs: its status for the handle, its state and progress events.
  std::function<void(SendPhase, std::int64_t, std::int64_t, std::int64_t)> sendProgress(
      const std::shared_ptr<sendJob>& job);
  // What a send that retries after a break reports through, and how it finds a nearby device
  // again.
  // `nearbyID` names the device when discovery found it (empty otherwise).
  SendHooks sendHooks(const std::shared_ptr<sendJob>& job, const TargetEndpoint& target,
                      const std::string& nearbyID);
  // Starts a job's thread, or fails it at once when the engine is closed.
  SendHandle startSend(std::shared_ptr<sendJob> job);
  // Whether an earlier send that still runs takes up the same record as `job`.
  bool resumedElsewhere(const sendJob& job) const;
  // A resumed send from its ticket, on the job's thread.
  common::Status runResume(const std::shared_ptr<sendJob>& job);
  // Drops what a resumed send can no longer use: its ticket, and the record's mark.
  void forgetResume(const std::string& historyID);
  // At start: tickets that expired or lost their record go, and records without a ticket lose
  // their mark.
  void sweepResumeTickets();
  SendStateChanged sendStateEvent(sendJob& job, SendState state);
  void setSendState(sendJob& job, SendState state);
  TransferEnded sendOutcome(sendJob& job, const common::Status& outcome);
  common::Result<TargetEndpoint> resolveTarget(sendJob& job);
  // Takes the oldest finished sends beyond those kept out of the list, for joining.
  std::vector<std::shared_ptr<sendJob>> forgetOldSendsLocked();
  void historyChange(std::string_view operation, std::string id,
                     std::function<common::Result<bool>(HistoryStore&)> change);
  // Hands a job to the writer thread (jobs run one at a time, in the order given).
  // Const because readers that refresh a cache (LANStatus) hand work to it too.
  void post(std::function<void()> job) const;
  LANStatusInfo lookUpLANStatus() const;
  // Looks the status up again and reports a change; on the writer thread.
  void refreshLANStatus() const;
  // The network watcher's loop: a look-up every kLANStatusMaxAge until Close.
  void watchNetwork();
  void noteFailure(const common::Error& error);
  void scheduleSettingsWrite(bool notifyOnSuccessOnly);
  // Writes the newest in-memory settings. Writes are serialised because every one goes through
  // the same ".tmp" file, and each writes the record as it is when its turn comes, so a slower
  // writer never puts an older copy over a newer one.
  common::Status saveSettings();

  std::filesystem::path configDir_;
  std::filesystem::path settingsPath_;
  bool readOnly_ = false;
  // Held from start to Close, so that one engine at a time owns the folder's files.
  std::unique_ptr<sysplatform::fsatomic::FolderLock> folderLock_;
  std::shared_ptr<const TLSIdentity> identity_;
  std::shared_ptr<const common::Clock> clock_;
  ChangeCallback onChange_;
  IncomingCallback onIncoming_;

  std::shared_ptr<HistoryStore> history_;
  // Digests of large files already sent; null for an engine that only reads.
  std::unique_ptr<DigestCache> digests_;
  // What it takes to send on a send that broke off; null for an engine that only reads.
  std::unique_ptr<ResumeTickets> tickets_;
  std::unique_ptr<quicktransfer::Receiver> receiver_;
  std::unique_ptr<PinPairResponder> pinResponder_;  // null without services or when disabled
  std::unique_ptr<Discovery> discovery_;  // owns the mDNS service; null without services
  bool discovering_ = false;               // whether it looks for devices at all
  std::unique_ptr<EventQueue> events_;

  mutable std::mutex sendsMu_;  // guards sends_ and sendsClosed_
  std::list<std::shared_ptr<sendJob>> sends_;
  bool sendsClosed_ = false;

  mutable std::mutex lanMu_;  // guards the three below
  mutable std::optional<LANStatusInfo> lan_;
  mutable std::chrono::steady_clock::time_point lanAt_{};
  mutable bool lanRefreshing_ = false;

  std::thread lanWatch_;  // started with the services, joined by Close
  std::mutex lanWatchMu_;  // guards lanWatchStop_
  std::condition_variable lanWatchCv_;
  bool lanWatchStop_ = false;

  std::mutex nearbyMu_;  // guards shownNearby_
  std::vector<NearbyPeer> shownNearby_;

  mutable std::mutex mu_;  // guards settings_
  quicktransfer::Settings settings_;
  std::mutex writeMu_;  // serialises settings-file writes; never taken while holding mu_

  // Settings writes and decisions on offers; mutable for the readers that refresh a cache.
  std::unique_ptr<SerialWorker> writer_;
  // History and trash changes, which may take long (a large trash), apart from the writer.
  std::unique_ptr<SerialWorker> historyWorker_;
  std::mutex writerMu_;  // guards writerFailure_
  std::optional<common::Error> writerFailure_;  // the first since the last Flush
  std::mutex closeMu_;
  bool closed_ = false;
};

// The folder, settings and identity steps of start-up without any network service: what the
// command-line tools that change settings or send use. An empty `configDir` selects the
// per-user folder (and then the device id comes from the machine identifier). Like StartEngine
// it holds the folder, and fails while another engine does (kErrConfigInUse).
common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path& configDir,
                                                       ChangeCallback onChange,
                                                       const EngineEnvironment& env);
common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path& configDir);

// The configuration as it stands, for tools that only read it (identity, trusted devices,
// history) and must work while another engine holds the folder: the history is neither
// recovered nor cleaned up, the settings are written only on a first use while no engine runs,
// and every setter and history change is refused.
common::Result<std::unique_ptr<Engine>> OpenConfigReadOnly(const std::filesystem::path& configDir,
                                                           const EngineEnvironment& env);
common::Result<std::unique_ptr<Engine>> OpenConfigReadOnly(const std::filesystem::path& configDir);

// "configuration folder <folder> is in use by another running Kestrava Quick Transfer"
std::string ConfigInUseMessage(const std::filesystem::path& folder);
inline constexpr std::string_view kErrReadOnlyConfig = "configuration is open read-only";

// Full start-up: the configuration steps above, then the services. The first failure ends
// start-up and is returned; no partial engine is returned.
common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming,
                                                    const EngineEnvironment& env);
common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming);

}  // namespace kestrava::quicktransfer
