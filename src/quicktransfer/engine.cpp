// Engine start-up, the settings setters with their messages and change-callback rules, the
// receive-side and history calls, events, and shutdown.
#include "quicktransfer/engine.hpp"

#include <algorithm>
#include <utility>

#include "common/strings.hpp"
#include "quicktransfer/discovery/discovery.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/internal/event_queue.hpp"
#include "quicktransfer/internal/serial_worker.hpp"
#include "quicktransfer/pairing/pin_responder.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/send/digest_cache.hpp"
#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/send/send_job.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/dirs.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"
#include "sysplatform/mdns/instance_name.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsatomic = sysplatform::fsatomic;

constexpr fs::perms kPrivateDir = fs::perms::owner_all;
constexpr fs::perms kPublicDir = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

std::string normalisedFingerprint(std::string_view hex) {
  return common::ToLowerASCII(common::TrimSpace(hex));
}

}  // namespace

EngineEnvironment PlatformEngineEnvironment() {
  EngineEnvironment env;
  env.settings = PlatformSettingsEnvironment();
  env.clock = common::RealClock();
  env.defaultConfigDir = [] { return fsatomic::AppConfigDir(kAppFolderName); };
  return env;
}

std::string ConfigInUseMessage(const fs::path& folder) {
  return "configuration folder " + fsatomic::PathToUTF8(folder) +
         " is in use by another running Kestrava Quick Transfer";
}

common::Result<std::unique_ptr<Engine>> openConfig(const fs::path& configDir,
                                                   ChangeCallback onChange,
                                                   const EngineEnvironment& env, bool readOnly) {
  // 1. Configuration folder. Only the per-user default ties the device id to the machine.
  const bool useMachineID = configDir.empty();
  fs::path dir = configDir;
  if (dir.empty()) {
    if (!env.defaultConfigDir) return common::Fail("no configuration folder");
    auto found = env.defaultConfigDir();
    if (!found) return std::unexpected(found.error());
    dir = *found;
  }
  if (auto st = fsatomic::MakeDirAll(dir, kPrivateDir); !st) return std::unexpected(st.error());

  std::unique_ptr<Engine> engine(new Engine());
  engine->configDir_ = dir;
  engine->settingsPath_ = dir / kSettingsFileName;
  engine->readOnly_ = readOnly;
  engine->clock_ = env.clock ? env.clock : common::RealClock();
  engine->onChange_ = std::move(onChange);
  engine->events_ = std::make_unique<EventQueue>(env.eventCapacity);

  // The folder is held before anything in it is read, so that what is read is not another
  // engine's half-written state.
  auto held = fsatomic::FolderLock::TryAcquire(dir, *engine->folderLock_);
  if (!held) return std::unexpected(held.error());
  const bool ours = *held == fsatomic::LockOutcome::kAcquired;
  if (!readOnly && !ours) return common::Fail(ConfigInUseMessage(dir));

  // 2. Settings (cannot fail). A reader writes them only when no engine runs: a first use then
  //    keeps the device id it shows.
  engine->settings_ = loadOrInitSettings(engine->settingsPath_, useMachineID, env.settings, ours);

  // 3. Identity.
  auto identity = LoadOrCreateTLSIdentity(dir, *engine->clock_);
  if (!identity) return std::unexpected(identity.error());
  engine->identity_ = *identity;

  // 4. History store (never fails; an unreadable file starts an empty history).
  engine->history_ = readOnly ? HistoryStore::OpenReadOnly(dir)
                              : HistoryStore::OpenHistoryStore(
                                    dir, engine->clock_, PendingWrites::kBackground,
                                    env.trashDiskHook);
  // A reader holds nothing once it has read; a writer gets its writer thread.
  if (readOnly) {
    engine->folderLock_->Release();
  } else {
    engine->writer_->Start();
    engine->historyWorker_->Start();
    // 5. Digests of files sent before (a small file; a bad one starts empty).
    engine->digests_ = std::make_unique<DigestCache>(
        dir / kDigestCacheFileName,
        [w = engine->writer_.get()](std::function<void()> job) { w->Post(std::move(job)); });
    engine->digests_->Load();
    // 6. Tickets of sends that broke off (a few small files).
    engine->tickets_ = std::make_unique<ResumeTickets>(dir / kResumeTicketsDirName);
    engine->sweepResumeTickets();
  }
  return engine;
}

common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const fs::path& configDir,
                                                       ChangeCallback onChange,
                                                       const EngineEnvironment& env) {
  return openConfig(configDir, std::move(onChange), env, false);
}

common::Result<std::unique_ptr<Engine>> OpenConfigReadOnly(const fs::path& configDir,
                                                           const EngineEnvironment& env) {
  return openConfig(configDir, nullptr, env, true);
}

common::Result<std::unique_ptr<Engine>> OpenConfigReadOnly(const fs::path& configDir) {
  return OpenConfigReadOnly(configDir, PlatformEngineEnvironment());
}

common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const fs::path& configDir) {
  return OpenConfigOnly(configDir, nullptr, PlatformEngineEnvironment());
}

common::Result<std::unique_ptr<Engine>> StartEngine(const fs::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming,
                                                    const EngineEnvironment& env) {
  // Steps 1 to 5: folder, settings, identity, history, engine record.
  auto engine = OpenConfigOnly(configDir, std::move(onChange), env);
  if (!engine) return engine;
  (*engine)->onIncoming_ = std::move(onIncoming);

  // 6. Receiver: with the identity, the settings' receive folder, the history store, notify()
  //    as its change callback and onIncoming_; then its trusted-auto-save flag from the settings
  //    and IsPeerTrusted as its trusted-peer check. Its error is returned.
  Engine* e = engine->get();
  const quicktransfer::Settings settings = e->Settings();
  ReceiverConfig rc;
  rc.listenAddr = env.receiverListenAddr;
  rc.identity = e->identity_;
  rc.receiveDir = env.receiveDirForRun ? *env.receiveDirForRun
                                       : fsatomic::PathFromUTF8(settings.ReceiveDir);
  rc.history = e->history_;
  rc.onChange = [e] { e->notify(); };
  rc.onIncoming = e->onIncoming_;
  rc.onEvent = [e](EngineEvent event) { e->publish(std::move(event)); };
  rc.clock = e->clock_;
  rc.resume = env.receiverResumes;
  auto receiver = NewReceiver(std::move(rc));
  if (!receiver) return std::unexpected(receiver.error());
  e->receiver_ = std::move(*receiver);
  e->receiver_->SetTrustedAutoSave(settings.TrustedAutoSave);
  e->receiver_->SetTrustedPeerChecker([e](std::string_view fp) { return e->IsPeerTrusted(fp); });
  // 7. Advertisement and mDNS service: a failure is tolerated (no announcement, no discovery).
  Discovery::Host host;
  host.settings = [e] { return e->Settings(); };
  host.certSHA256 = e->identity_->CertSHA256Hex();
  host.port = [e] { return e->receiver_->Port(); };
  host.onChange = [e] { e->nearbyChanged(); };
  host.clock = e->clock_;
  e->discovery_ = std::make_unique<Discovery>(std::move(host), env.discovery);
  e->discovering_ = env.discovery.enabled;
  (void)e->discovery_->Start();
  // 8. PIN responder on UDP 53319: never fails start-up.
  if (env.pinPairPort >= 0) e->pinResponder_ = StartPinPairResponder(env.pinPairPort, e->clock_);
  (void)e->LANStatus();  // looked up once now, so that a window's first frame does not
  // Changes of the address senders reach are reported as they happen: a front end never asks.
  e->lanWatch_ = std::thread([e] { e->watchNetwork(); });
  return engine;
}

common::Result<std::unique_ptr<Engine>> StartEngine(const fs::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming) {
  return StartEngine(configDir, std::move(onChange), std::move(onIncoming),
                     PlatformEngineEnvironment());
}

Engine::Engine()
    : folderLock_(std::make_unique<fsatomic::FolderLock>()),
      writer_(std::make_unique<SerialWorker>()),
      historyWorker_(std::make_unique<SerialWorker>()) {}

Engine::~Engine() { (void)Close(); }

common::Status Engine::Close() {
  std::lock_guard lock(closeMu_);
  if (closed_) return common::Ok();
  closed_ = true;
  // Sends first, so that none starts on a service that is going: each is asked to cancel
  // politely, then its thread is joined (every wait of a send has its own deadline).
  std::list<std::shared_ptr<sendJob>> sends;
  {
    std::lock_guard lock(sendsMu_);
    sendsClosed_ = true;
    sends = sends_;
  }
  for (const auto& job : sends) job->Cancel();
  for (const auto& job : sends) {
    if (job->thread.joinable()) job->thread.join();
  }
  {
    std::lock_guard lock(lanWatchMu_);
    lanWatchStop_ = true;
  }
  lanWatchCv_.notify_all();
  if (lanWatch_.joinable()) lanWatch_.join();
  // What was handed to the writer is done before the services go. History and trash jobs can
  // take long on a slow disk: the running one stops after the record it is at and those not
  // started are dropped (each is whole, so nothing is half applied; the next start's expiry
  // purge picks up the trash).
  writer_->Stop();
  if (history_) history_->InterruptTrashWork();
  historyWorker_->Stop(SerialWorker::Pending::kDrop);
  // Then, in this order once they exist: the PIN responder, the mDNS service (goodbye
  // announcements), then the receiver (which interrupts running transfers). The history store
  // goes last: it writes any progress update still pending.
  if (pinResponder_) (void)pinResponder_->Close();
  if (discovery_) discovery_->Close();
  if (receiver_) (void)receiver_->Close();
  if (history_) history_->Close();
  folderLock_->Release();
  return common::Ok();
}

common::Result<ConnectionBundle> Engine::IssueConnectionBundle() {
  if (!receiver_) return common::Fail("receiver is not running");
  // 1. The address a sender on this network reaches, with the receiver's port.
  const auto lan = sysplatform::netif::PreferredLANIPv4();
  if (!lan) return common::Fail("connect to Wi-Fi or Ethernet LAN to generate a connection code");
  // 2. to 5. Token, code, PIN and the code sealed under the PIN; the first error is returned.
  auto token = receiver_->IssueInvitation();
  if (!token) return std::unexpected(token.error());
  auto code = FormatInvitation(lan->IP.ToString(), receiver_->Port(), identity_->CertSHA256Hex(),
                               *token, *clock_);
  if (!code) return std::unexpected(code.error());
  auto pin = GenerateSixDigitPin();
  if (!pin) return std::unexpected(pin.error());
  auto sealed = EncryptPairInvitation(*pin, *code);
  if (!sealed) return std::unexpected(sealed.error());
  // 6. Taken after the authority's lock was released, never together with it.
  if (pinResponder_) pinResponder_->Register(sealed->Room, sealed->Payload);
  return ConnectionBundle{*pin, DisplayPIN(*pin), std::move(*code),
                          clock_->Now() + kConnectionCodeLifetime};
}

std::vector<NearbyPeer> Engine::NearbyPeers() const {
  return discovery_ ? discovery_->NearbyPeers() : std::vector<NearbyPeer>{};
}

LANStatusInfo Engine::lookUpLANStatus() const {
  if (discovery_) return discovery_->LANStatus();
  return LANStatusFor(receiver_ ? receiver_->Port() : 0);
}

LANStatusInfo Engine::LANStatus() const {
  std::optional<LANStatusInfo> cached;
  bool refresh = false;
  {
    std::lock_guard lock(lanMu_);
    if (lan_) {
      cached = lan_;
      refresh = std::chrono::steady_clock::now() - lanAt_ >= kLANStatusMaxAge && !lanRefreshing_;
      if (refresh) lanRefreshing_ = true;
    }
  }
  if (cached) {
    // Handed over without lanMu_ held: a closing engine runs the job right here.
    if (refresh) post([this] { refreshLANStatus(); });
    return *cached;
  }
  // The first question is answered here; start-up asks it before any window does.
  LANStatusInfo first = lookUpLANStatus();
  std::lock_guard lock(lanMu_);
  lan_ = first;
  lanAt_ = std::chrono::steady_clock::now();
  return first;
}

void Engine::refreshLANStatus() const {
  LANStatusInfo fresh = lookUpLANStatus();
  bool changed = false;
  {
    std::lock_guard l(lanMu_);
    changed = lan_ && *lan_ != fresh;
    lan_ = fresh;
    lanAt_ = std::chrono::steady_clock::now();
    lanRefreshing_ = false;
  }
  if (changed) {
    events_->Push(NetworkStatusChanged{std::move(fresh)});
    notify();
  }
}

void Engine::watchNetwork() {
  std::unique_lock lock(lanWatchMu_);
  while (!lanWatchStop_) {
    if (lanWatchCv_.wait_for(lock, kLANStatusMaxAge, [this] { return lanWatchStop_; })) break;
    lock.unlock();
    // On the writer thread, like every other look-up, so that two never race.
    bool expected = false;
    {
      std::lock_guard l(lanMu_);
      expected = lanRefreshing_;
      lanRefreshing_ = true;
    }
    if (!expected) post([this] { refreshLANStatus(); });
    lock.lock();
  }
}

void Engine::RefreshDiscovery() {
  if (discovery_) discovery_->RefreshDiscovery();
}

void Engine::notify() const {
  if (onChange_) onChange_();
}

void Engine::publish(EngineEvent event) {
  events_->Push(std::move(event));
  notify();
}

std::vector<EngineEvent> Engine::TakeEvents() { return events_->Take(); }

void Engine::settingsChanged() { publish(SettingsChanged{Settings()}); }

void Engine::nearbyChanged() {
  if (!discovery_) return;
  auto now = discovery_->NearbyPeers();
  bool changed = false;
  {
    std::lock_guard lock(nearbyMu_);
    changed = now != shownNearby_;
    if (changed) shownNearby_ = now;
  }
  if (changed) {
    publish(NearbyDevicesChanged{std::move(now)});
  } else {
    notify();
  }
}

// --- receiving ------------------------------------------------------------------------------

std::uint16_t Engine::ReceiverPort() const { return receiver_ ? receiver_->Port() : 0; }

fs::path Engine::ReceiveDir() const {
  if (receiver_) return receiver_->ReceiveDir();
  return fsatomic::PathFromUTF8(Settings().ReceiveDir);
}

std::vector<PendingOffer> Engine::PendingOffers() const {
  return receiver_ ? receiver_->PendingOffers() : std::vector<PendingOffer>{};
}

common::Status Engine::Approve(std::string_view sessionID, std::string_view manifestSha256,
                               ConflictDecision decision) {
  if (!receiver_) return common::Fail("receiver is not running");
  if (decision == ConflictDecision::kCancel) return Reject(sessionID);
  // Answered from the offer in memory; the final look at the folder and the history record
  // happen on the writer thread, and what they decide arrives as events.
  if (auto ok = receiver_->ReserveDecision(sessionID, manifestSha256, decision); !ok) return ok;
  post([this, id = std::string(sessionID), digest = std::string(manifestSha256), decision] {
    receiver_->CompleteDecision(id, digest, decision);
  });
  return common::Ok();
}

common::Status Engine::Reject(std::string_view sessionID) {
  if (!receiver_) return common::Fail("receiver is not running");
  if (auto ok = receiver_->ReserveDecision(sessionID, "", ConflictDecision::kCancel); !ok) {
    return ok;
  }
  post([this, id = std::string(sessionID)] {
    receiver_->CompleteDecision(id, "", ConflictDecision::kCancel);
  });
  return common::Ok();
}

void Engine::CancelReceive(std::string_view id) {
  if (receiver_) receiver_->CancelTransfer(id);
}

std::vector<ReceivedText> Engine::ReceivedTexts() const {
  return receiver_ ? receiver_->ReceivedTexts() : std::vector<ReceivedText>{};
}

void Engine::DismissText(std::string_view id) {
  if (receiver_) receiver_->DismissText(id);
}

std::vector<ReceiveSessionView> Engine::ActiveReceiveSessions() const {
  return receiver_ ? receiver_->ActiveReceiveSessions() : std::vector<ReceiveSessionView>{};
}

std::optional<ReceiveSessionView> Engine::CompletedReceiveSummary() const {
  return receiver_ ? receiver_->CompletedReceiveSummary() : std::nullopt;
}

void Engine::DismissReceiveSummary() {
  if (receiver_) receiver_->DismissReceiveSummary();
}

// --- history --------------------------------------------------------------------------------

std::vector<HistoryRecord> Engine::HistoryRecords() const { return history_->List(); }
std::optional<HistoryRecord> Engine::FindHistoryRecord(std::string_view id) const {
  return history_->Find(id);
}
std::vector<HistoryRecord> Engine::TrashedRecords() const { return history_->ListTrashed(); }
void Engine::historyChange(std::string_view operation, std::string id,
                           std::function<common::Result<bool>(HistoryStore&)> change) {
  HistoryChanged done{std::string(operation), std::move(id), "", false};
  if (readOnly_) {
    done.error = std::string(kErrReadOnlyConfig);
    publish(std::move(done));
    return;
  }
  // On a worker of its own: emptying a large trash must not hold up the writer's decisions,
  // which a waiting sender's acknowledgement depends on.
  historyWorker_->Post([this, done = std::move(done), change = std::move(change)]() mutable {
    auto result = change(*history_);
    if (result) {
      done.trashed = *result;
    } else {
      done.error = result.error().Text();
    }
    publish(std::move(done));
  });
}

namespace {
// A history change without a result of its own.
std::function<common::Result<bool>(HistoryStore&)> noResult(
    std::function<common::Status(HistoryStore&)> change) {
  return [change = std::move(change)](HistoryStore& h) -> common::Result<bool> {
    if (auto st = change(h); !st) return std::unexpected(st.error());
    return false;
  };
}
}  // namespace

void Engine::DeleteOrTrash(std::string_view id) {
  historyChange("DeleteOrTrash", std::string(id),
                [id = std::string(id)](HistoryStore& h) { return h.DeleteOrTrash(id); });
}
void Engine::MoveAllFinishedToTrash() {
  historyChange("MoveAllFinishedToTrash", "",
                noResult([](HistoryStore& h) { return h.MoveAllFinishedToTrash(); }));
}
void Engine::Restore(std::string_view id) {
  historyChange("Restore", std::string(id),
                noResult([id = std::string(id)](HistoryStore& h) { return h.Restore(id); }));
}
void Engine::RestoreAll() {
  historyChange("RestoreAll", "", noResult([](HistoryStore& h) { return h.RestoreAll(); }));
}
void Engine::DeleteRecordOnly(std::string_view id) {
  historyChange("DeleteRecordOnly", std::string(id),
                noResult([id = std::string(id)](HistoryStore& h) { return h.DeleteRecordOnly(id); }));
}
void Engine::ClearFinishedRecordsOnly() {
  historyChange("ClearFinishedRecordsOnly", "",
                noResult([](HistoryStore& h) { return h.ClearFinishedRecordsOnly(); }));
}
void Engine::Delete(std::string_view id) {
  historyChange("Delete", std::string(id),
                noResult([id = std::string(id)](HistoryStore& h) { return h.Delete(id); }));
}
void Engine::EmptyTrash() {
  historyChange("EmptyTrash", "", noResult([](HistoryStore& h) { return h.EmptyTrash(); }));
}

quicktransfer::Settings Engine::Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::vector<TrustedPeer> Engine::TrustedPeers() const {
  std::lock_guard lock(mu_);
  return settings_.TrustedPeers;
}

bool Engine::IsPeerTrusted(std::string_view certSha256) const {
  // Malformed input is answered without the lock, which the receiver asks while holding its own.
  if (!IsSHA256Hex(normalisedFingerprint(certSha256))) return false;
  std::lock_guard lock(mu_);
  return IsTrustedIn(settings_, certSha256);
}

common::Status Engine::saveSettings() {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  std::lock_guard writeLock(writeMu_);
  quicktransfer::Settings copy = Settings();
  return saveSettingsFile(settingsPath_, copy);
}

// --- the writer thread ------------------------------------------------------------------------

void Engine::post(std::function<void()> job) const { writer_->Post(std::move(job)); }

void Engine::noteFailure(const common::Error& error) {
  {
    std::lock_guard lock(writerMu_);
    if (!writerFailure_) writerFailure_ = error;
  }
  // Queued without a redraw of its own: a change that was reported already is redrawn anyway,
  // and a device name that was not written is not reported at all.
  events_->Push(SettingsSaveFailed{error.Text()});
}

common::Status Engine::Flush() {
  const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  };
  if (!writer_->WaitIdle(left()) || !historyWorker_->WaitIdle(left())) {
    return common::Fail("settings are still being written");
  }
  std::lock_guard lock(writerMu_);
  if (auto failure = std::exchange(writerFailure_, std::nullopt)) return common::Fail(*failure);
  return common::Ok();
}

// Writes the newest settings on the writer thread. With `notifyOnSuccessOnly` (the device
// name) the redraw and the announcement follow a successful write only; every other change was
// reported when memory changed.
void Engine::scheduleSettingsWrite(bool notifyOnSuccessOnly) {
  post([this, notifyOnSuccessOnly] {
    auto st = saveSettings();
    if (!st) {
      noteFailure(st.error());
      return;
    }
    if (notifyOnSuccessOnly) {
      if (discovery_) discovery_->DeviceNameChanged();
      settingsChanged();
    }
  });
}

common::Status Engine::SetDeviceName(std::string_view name) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  std::string clean = sysplatform::mdns::StripInstanceName(name);
  if (clean.empty()) return common::Fail("device name cannot be empty");
  {
    std::lock_guard lock(mu_);
    settings_.DeviceName = std::move(clean);
  }
  scheduleSettingsWrite(true);
  return common::Ok();
}

common::Status Engine::SetReceiveDir(std::string_view path) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  post([this, dir = std::string(path)] {
    // The receiver changes its own folder first (creating it); without one, the folder is
    // created here the same way so the setting never names a folder that cannot exist.
    common::Status made = receiver_ ? receiver_->SetReceiveDir(fsatomic::PathFromUTF8(dir))
                                    : fsatomic::MakeDirAll(fsatomic::PathFromUTF8(dir), kPublicDir);
    if (!made) {
      noteFailure(made.error());
      return;
    }
    {
      std::lock_guard lock(mu_);
      settings_.ReceiveDir = dir;
    }
    if (auto st = saveSettings(); !st) noteFailure(st.error());
    // Queued for whoever drains events, but no redraw: the folder shows nowhere by itself.
    events_->Push(SettingsChanged{Settings()});
    events_->Push(ReceiveFolderChanged{ReceiveDir()});
  });
  return common::Ok();
}

common::Status Engine::SetTrustedAutoSave(bool on) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  // The receiver's own flag is set first.
  if (receiver_) receiver_->SetTrustedAutoSave(on);
  {
    std::lock_guard lock(mu_);
    settings_.TrustedAutoSave = on;
  }
  settingsChanged();
  scheduleSettingsWrite(false);
  return common::Ok();
}

common::Status Engine::SetCloseToTray(bool on) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  {
    std::lock_guard lock(mu_);
    settings_.CloseToTray = on;
  }
  settingsChanged();
  scheduleSettingsWrite(false);
  return common::Ok();
}

common::Status Engine::SetThemeMode(std::string_view mode) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  if (!IsThemeMode(mode)) return common::Fail("invalid theme mode");
  {
    std::lock_guard lock(mu_);
    settings_.ThemeMode = std::string(mode);
  }
  settingsChanged();
  scheduleSettingsWrite(false);
  return common::Ok();
}

common::Status Engine::TrustPeer(std::string_view certSha256, std::string_view name,
                                 std::string_view platform) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  auto peer = normaliseTrustedPeer(TrustedPeer{std::string(certSha256), std::string(name),
                                               std::string(platform), clock_->NowMilli()});
  if (!peer) return common::Fail("invalid peer certificate SHA-256");
  {
    std::lock_guard lock(mu_);
    auto& peers = settings_.TrustedPeers;
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const TrustedPeer& p) { return p.CertSHA256 == peer->CertSHA256; });
    if (it != peers.end()) {
      it->Name = peer->Name;
      if (!peer->Platform.empty()) it->Platform = peer->Platform;
    } else {
      peers.push_back(std::move(*peer));
    }
  }
  settingsChanged();
  scheduleSettingsWrite(false);
  return common::Ok();
}

common::Status Engine::UntrustPeer(std::string_view certSha256) {
  if (readOnly_) return common::Fail(std::string(kErrReadOnlyConfig));
  const std::string fp = normalisedFingerprint(certSha256);
  {
    std::lock_guard lock(mu_);
    std::erase_if(settings_.TrustedPeers, [&](const TrustedPeer& p) { return p.CertSHA256 == fp; });
  }
  settingsChanged();
  scheduleSettingsWrite(false);
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
