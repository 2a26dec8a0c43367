// The receiver's life (start, admission, watchdog, stop), its local operations for the user
// interface, conflict inspection, revocation and history records.
#include "quicktransfer/receive/receiver.hpp"

#include <algorithm>
#include <system_error>

#include "common/random.hpp"
#include "common/strings.hpp"
#include "kbp/catalogue.hpp"
#include "quicktransfer/receive/control_channel.hpp"
#include "quicktransfer/receive/data_channel.hpp"
#include "quicktransfer/receive/kept_check.hpp"
#include "quicktransfer/receive/receive_binding.hpp"
#include "quicktransfer/receive/staging_folder.hpp"
#include "sysplatform/fsatomic/dirs.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/target_info.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsatomic = sysplatform::fsatomic;
using hs = HistoryState;

// Mode 0755: the owner may do everything, the group and others may list and enter. The receive
// folder gets it wherever it may have to be made: at start, when the folder is changed and just
// before an approval.
constexpr fs::perms kPublicDir = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

// Returns the unexpected alone, so one helper serves functions that return a plain Status as well
// as those that return a Result holding a value.
std::unexpected<common::Error> rpc(std::string_view code, std::string_view message) {
  return common::Fail(common::Error::RPC(std::string(code), std::string(message)));
}

}  // namespace

// Brings the receiver up in dependency order: folder, kept staging, checker thread, server, and
// the watchdog last. A failure before the receiver is built leaves nothing to stop; after that,
// the unique_ptr's destructor runs Close, which passes over a server or watchdog that never
// started.
common::Result<std::unique_ptr<Receiver>> NewReceiver(ReceiverConfig config) {
  if (!config.identity) return common::Fail("missing TLS identity");
  if (!config.clock) config.clock = common::RealClock();
  if (auto made = fsatomic::MakeDirAll(config.receiveDir, kPublicDir); !made) {
    return common::Fail(made.error());
  }
  const fs::path receiveDir = config.receiveDir;
  const std::int64_t nowMilli = config.clock->NowMilli();
  WssServerOptions options;
  options.listenAddress = config.listenAddr;
  options.handshakeTimeout = config.handshakeTimeout;
  options.headerTimeout = config.headerTimeout;
  options.maxConnectionsPerAddress = config.connectionsPerAddress;
  // `config` is moved from here, so the folder, the time and the server options must all have been
  // read from it above.
  std::unique_ptr<Receiver> r(new Receiver(std::move(config)));
  // What a receiver that stopped or was killed mid-transfer left: kept for resuming when its
  // index says so, removed otherwise.
  r->keepSwept(SweepStaging(receiveDir, nowMilli));
  r->checker_.Start();

  options.tls = r->identity_->ServerTLSConfig();
  // The handler treats every path but "/ws" as a data channel, and admit words its refusals the
  // same way, so a path added here needs a branch in both.
  options.paths = {"/ws", "/file"};
  Receiver* self = r.get();
  auto gate = r->gate_;
  options.admit = [gate](const WsUpgradeInfo& info) { return Receiver::admit(*gate, info); };
  // Gives back the place that admit counted. A refused upgrade has already given its own back, so
  // this must balance admitted connections only, or the count drifts.
  options.release = [gate](const std::string&) { gate->activeConns.fetch_sub(1); };
  options.handler = [self, gate](const std::string& path, WsConn conn) {
    {
      // `closed` is tested and `running` raised under the one mutex that Close holds while setting
      // `closed`. A handler is therefore either counted before Close starts waiting, or sees the
      // flag and leaves without touching the receiver.
      std::lock_guard lock(gate->mu);
      if (gate->closed.load()) return;
      ++gate->running;
    }
    if (path == "/ws") {
      ControlChannel(*self).Run(std::move(conn));
    } else {
      DataChannel(*self, std::move(conn)).Run();
    }
    {
      // The count drops under the mutex so that Close, waiting on `running == 0`, cannot test the
      // old value and then miss the wake-up. The handler's own reference to the gate keeps the
      // mutex and the condition variable alive through the notification.
      std::lock_guard lock(gate->mu);
      --gate->running;
    }
    gate->cv.notify_all();
  };
  auto server = WssServer::Start(std::move(options));
  if (!server) return common::Fail(server.error());
  r->server_ = std::move(*server);
  // Started once nothing more can fail. `self` stays valid after the return, because moving the
  // unique_ptr does not move the receiver itself.
  r->watchdog_ = std::thread([self] { self->watchdogLoop(); });
  return r;
}

// Fills in six settings and leaves the rest at ReceiverConfig's defaults; a clock left null is
// replaced by the real one in the other overload.
common::Result<std::unique_ptr<Receiver>> NewReceiver(
    std::string listenAddr, std::shared_ptr<const TLSIdentity> identity, fs::path receiveDir,
    std::shared_ptr<HistoryStore> history, std::function<void()> onChange,
    std::function<void(const PendingOffer&)> onIncoming) {
  ReceiverConfig c;
  c.listenAddr = std::move(listenAddr);
  c.identity = std::move(identity);
  c.receiveDir = std::move(receiveDir);
  c.history = std::move(history);
  c.onChange = std::move(onChange);
  c.onIncoming = std::move(onIncoming);
  return NewReceiver(std::move(c));
}

// `authority_` is built from the member `clock_`, not from the config, whose clock has been moved
// out by then. Members are initialised in the order the class declares them, so `clock_` must stay
// declared before `authority_`.
Receiver::Receiver(ReceiverConfig config)
    : identity_(std::move(config.identity)),
      clock_(std::move(config.clock)),
      authority_(clock_),
      replayGuard_(NewSenderReplayGuard()),
      history_(std::move(config.history)),
      onChange_(std::move(config.onChange)),
      onIncoming_(std::move(config.onIncoming)),
      onEvent_(std::move(config.onEvent)),
      helloDeadline_(config.helloDeadline),
      fileHandshakeDeadline_(config.fileHandshakeDeadline),
      watchdogPeriod_(config.watchdogPeriod),
      receiveDir_(std::move(config.receiveDir)),
      resume_(config.resume) {}

Receiver::~Receiver() {
  (void)Close();
  // The server joins its connection threads, and with them any handler that outlived Close's
  // bound, before a member that the handlers use goes.
  server_.reset();
}

std::uint16_t Receiver::Port() const { return server_ ? server_->Port() : 0; }

// Runs on the shared gate alone and never touches the receiver. Whatever the cause (no TLS 1.3,
// closing, or full), the answer is the same 503, with a text that depends only on the path.
WsAdmission Receiver::admit(handlerGate& gate, const WsUpgradeInfo& info) {
  const std::string body = info.path == "/ws" ? "temporary transfer endpoint unavailable"
                                              : "temporary file endpoint unavailable";
  if (!info.tls13 || gate.closed.load()) return WsAdmission::Refuse(503, body);
  // The place is taken first and judged afterwards, so two upgrades cannot both win the last one.
  // With a limit of N and N-1 connections open, two callers get N and N+1: the first is admitted,
  // the second puts its place back and is refused.
  if (gate.activeConns.fetch_add(1) + 1 > static_cast<std::int32_t>(kMaxAdmittedConnections)) {
    gate.activeConns.fetch_sub(1);
    return WsAdmission::Refuse(503, body);
  }
  return WsAdmission::Admit();
}

// Callers release `mu_` and the binding's lock before they come here or to publish. Neither mutex
// is recursive, so a callback that asked the receiver for its offers while one was held would
// deadlock.
void Receiver::notifyChange() const {
  if (onChange_) onChange_();
}

void Receiver::publish(EngineEvent event) const {
  if (onEvent_) onEvent_(std::move(event));
}

void Receiver::announceOffer(OfferArrived arrived) const {
  // The incoming-offer callback of old is fed from the event, so that an offer leaves the
  // receiver once; it goes when no front end asks for it any more.
  std::optional<PendingOffer> prompt;
  // Copied before `arrived` is moved into the event below. An offer that was accepted
  // automatically needs no answer, so it raises no prompt.
  if (!arrived.autoAccepted && onIncoming_) prompt = arrived.offer;
  publish(std::move(arrived));
  if (prompt) onIncoming_(*prompt);
}

// --- settings -----------------------------------------------------------------------------

common::Status Receiver::SetReceiveDir(const fs::path& path) {
  // Done before anything is changed: if the folder cannot be made, the old one stays in force with
  // its kept staging and offers as they were.
  if (auto made = fsatomic::MakeDirAll(path, kPublicDir); !made) return made;
  std::vector<KeptStaging> dropped;
  std::vector<std::shared_ptr<receiveBinding>> waiting;
  {
    std::lock_guard lock(mu_);
    // Kept staging is bound to the folder it was staged for.
    std::error_code ec;
    // equivalent compares the folders themselves and not their spelling, so the same folder
    // reached through a symlink keeps its staging. When the comparison fails it returns false, and
    // the folder then counts as a different one.
    if (!fs::equivalent(receiveDir_, path, ec)) {
      for (auto& [digest, k] : kept_) dropped.push_back(std::move(k));
      kept_.clear();
    }
    receiveDir_ = path;
    for (const auto& [id, b] : bindings_) {
      if (b->session->State() == SessionState::kAwaitingApproval) waiting.push_back(b);
    }
  }
  // The entries were taken out of the table under `mu_` but are given up only after it is
  // released, so other callers do not wait for that work.
  dropKept(std::move(dropped));
  // A folder taken into use may hold what a receiver killed mid-transfer left in it.
  keepSwept(SweepStaging(path, clock_->NowMilli()));
  // Waiting offers are compared with the new folder now, so that reading them stays in memory,
  // and shown again with what they now collide with.
  for (const auto& b : waiting) {
    // The disk is inspected without the binding's lock, so the user may decide meanwhile. The
    // stage is tested again afterwards, and an offer no longer waiting is neither changed nor
    // shown again.
    PendingOffer fresh = pendingOfferFor(b, path);
    {
      std::lock_guard bl(b->mu);
      if (b->stage != BindingStage::kWaiting) continue;
      b->offer = fresh;
    }
    // Sent with publish and not with announceOffer, so the incoming-offer callback is not called a
    // second time for an offer that is merely refreshed.
    publish(OfferArrived{std::move(fresh), false, ""});
  }
  return common::Ok();
}

fs::path Receiver::ReceiveDir() const {
  std::lock_guard lock(mu_);
  return receiveDir_;
}

void Receiver::SetTrustedAutoSave(bool on) {
  std::lock_guard lock(mu_);
  trustedAutoSave_ = on;
}

bool Receiver::TrustedAutoSave() const {
  std::lock_guard lock(mu_);
  return trustedAutoSave_;
}

void Receiver::SetTrustedPeerChecker(std::function<bool(std::string_view)> checker) {
  std::lock_guard lock(mu_);
  trustedPeerChecker_ = std::move(checker);
}

common::Result<std::string> Receiver::IssueInvitation() {
  // Overdue sessions are cleared right away, not at the watchdog's next round, before a new
  // invitation is issued.
  expireSessions();
  return authority_.IssueInvitation();
}

// --- offers and decisions -------------------------------------------------------------------

std::pair<std::vector<ConflictItem>, bool> Receiver::inspectConflicts(
    const fs::path& receiveDir, const Manifest& manifest) const {
  // Returns the colliding items and whether all of them can be replaced. With no collision at all,
  // all_of over the empty list is true, so choosing to replace is then allowed.
  std::vector<ConflictItem> conflicts;
  // Views into the items the loop walks over, so they must not be used once the loop has ended.
  std::vector<std::string_view> seen;
  for (const Manifest& item : ItemsOf(manifest)) {
    if (item.Kind == ItemKind::kText) continue;
    // Catches an offer that collides with itself. For two files both named "a.txt" and an empty
    // folder, the first is skipped, while the second is listed as not replaceable, which makes the
    // result false for the whole offer.
    const bool repeats = std::find(seen.begin(), seen.end(), item.Name) != seen.end();
    seen.push_back(item.Name);
    auto info = fsatomic::InspectTarget(receiveDir, item.Name);
    if (!info) continue;
    if (!info->Exists && !repeats) continue;
    ConflictItem c;
    c.ItemID = item.ItemID;
    c.Name = item.Name;
    c.IsDirectory = info->IsDir || item.Kind == ItemKind::kFolder;
    c.SizeBytes = info->SizeBytes;
    // Only a file may replace, and only an existing regular file may be replaced. A folder on
    // either side, a symlink or a repeated name rules it out.
    c.CanSafelyReplace = info->Exists && info->IsRegular && !info->IsSymlink &&
                         item.Kind == ItemKind::kFile && !repeats;
    // Nothing on disk but a repeated name: only the offer itself collides.
    if (!info->Exists) c.CanSafelyReplace = false;
    conflicts.push_back(std::move(c));
  }
  const bool all = std::all_of(conflicts.begin(), conflicts.end(),
                               [](const ConflictItem& c) { return c.CanSafelyReplace; });
  return {std::move(conflicts), all};
}

PendingOffer Receiver::pendingOfferFor(const std::shared_ptr<receiveBinding>& b,
                                       const fs::path& receiveDir) const {
  // Looks at the disk, so callers run it without holding the binding's lock. What it reads from
  // the binding itself is fixed at creation; only the kept staging needs a lock, which is the
  // resume check's own.
  PendingOffer o;
  o.SessionID = b->session->SessionID();
  o.SenderName = b->session->SenderName();
  o.SenderCertSHA256 = b->session->SenderCertSHA256();
  o.Manifest = b->manifest;
  o.ManifestSHA256 = b->digest;
  auto [conflicts, all] = inspectConflicts(receiveDir, b->manifest);
  o.Conflicts = std::move(conflicts);
  o.CanReplaceAll = all;
  o.ReceivedAt = b->receivedAt;
  if (b->resume) {
    std::lock_guard lock(b->resume->mu);
    // The offset is offered only while the check still holds the kept staging; otherwise the field
    // keeps its default.
    if (b->resume->kept) o.ResumeOffset = b->resume->kept->index.offset;
  }
  return o;
}

std::vector<PendingOffer> Receiver::PendingOffers() const {
  std::vector<PendingOffer> offers;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, b] : bindings_) {
      if (b->session->State() != SessionState::kAwaitingApproval) continue;
      // Lock order: `mu_` first, then a binding's own `mu`, as in expireSessions and
      // ActiveReceiveSessions. Code that holds a binding's lock must release it before taking
      // `mu_`, or two threads can block each other.
      std::lock_guard bl(b->mu);
      if (b->offer && b->stage == BindingStage::kWaiting) offers.push_back(*b->offer);
    }
  }
  // Oldest offer first; offers received at the same instant keep the order in which they were
  // collected.
  std::stable_sort(offers.begin(), offers.end(), [](const PendingOffer& a, const PendingOffer& b) {
    return a.ReceivedAt < b.ReceivedAt;
  });
  return offers;
}

// Reads the binding and the folder under one lock, so the two belong to the same moment. The
// shared pointer keeps the binding usable even if expireSessions removes it from the table right
// afterwards; an unknown session gives null.
std::pair<std::shared_ptr<receiveBinding>, fs::path> Receiver::bindingOf(
    std::string_view sessionID) const {
  std::lock_guard lock(mu_);
  auto it = bindings_.find(std::string(sessionID));
  return {it != bindings_.end() ? it->second : nullptr, receiveDir_};
}

common::Status Receiver::Approve(std::string_view sessionID, std::string_view manifestSha256,
                                 ConflictDecision choice) {
  if (choice == ConflictDecision::kCancel) return Reject(sessionID);
  if (auto ok = approve(sessionID, manifestSha256, choice); !ok) return ok;
  publishStarted(sessionID);
  return common::Ok();
}

void Receiver::publishStarted(std::string_view sessionID) {
  // Looked up afresh, because the binding may have been reclaimed since the approval; in that case
  // no start is announced.
  const auto b = bindingOf(sessionID).first;
  if (b) publish(ReceiveStarted{snapshotView(b, hs::kRunning)});
}

common::Status Receiver::approve(std::string_view sessionID, std::string_view manifestSha256,
                                 ConflictDecision choice) {
  const auto [b, dir] = bindingOf(sessionID);
  if (!b) return rpc(kbp::code::kPermissionDenied, kbp::msg::kOfferUnavailable);
  {
    std::lock_guard lock(b->mu);
    // The digest ties the decision to the manifest the user was shown: an approval that names
    // another one is refused, even for a session that is still waiting.
    if (b->session->State() != SessionState::kAwaitingApproval || manifestSha256 != b->digest) {
      return rpc(kbp::code::kPermissionDenied, kbp::msg::kOfferStateChanged);
    }
  }
  // The folder is looked at without the binding's lock; the session's own transition below
  // settles a race between two decisions.
  if (choice == ConflictDecision::kReplace && !inspectConflicts(dir, b->manifest).second) {
    return rpc(kbp::code::kFileAlreadyExists, kbp::msg::kCannotReplace);
  }
  if (auto made = sysplatform::fsatomic::MakeDirAll(dir, kPublicDir); !made) return made;
  // The last step that can refuse. Until it succeeds, neither the session nor the binding has been
  // changed, so a failed approval leaves the offer open for another decision.
  if (auto ok = b->session->Approve(b->digest); !ok) return ok;
  {
    std::lock_guard lock(b->mu);
    b->approvedAt = clock_->Now();
    b->receiveDir = dir;
    b->decision = choice;
    // A data channel may have claimed its token already, between the session's approval just
    // now and this.
    if (b->stage == BindingStage::kWaiting || b->stage == BindingStage::kDeciding) {
      b->stage = BindingStage::kApproved;
    }
  }
  bool hadSummary = false;
  {
    // A new reception takes the place of the last one's summary. Whether there was one is noted
    // under the lock, and the event follows after it is released.
    std::lock_guard lock(mu_);
    hadSummary = recentSummary_.has_value();
    recentSummary_.reset();
  }
  saveHistory(b, hs::kRunning, 0, "");
  if (hadSummary) publish(ReceiveSummaryChanged{});
  notifyChange();
  return common::Ok();
}

common::Status Receiver::Reject(std::string_view sessionID) {
  const auto b = bindingOf(sessionID).first;
  // Declining a session that is already gone succeeds, since nothing is left to end.
  if (!b) return common::Ok();
  (void)b->session->Reject();
  // Must come after the session's own Reject, because the revocation derives the outcome from the
  // session's state. In the other order the session would still be awaiting approval, and the
  // record would say interrupted and not rejected.
  revokeBinding(b, "", WithdrawReason::kCancelled);
  notifyChange();
  return common::Ok();
}

common::Status Receiver::ReserveDecision(std::string_view sessionID,
                                         std::string_view manifestSha256,
                                         ConflictDecision choice) {
  // First half of a front end's decision: it checks only what is in memory and reserves the offer.
  // CompleteDecision must follow with the same arguments to do the disk work, otherwise the offer
  // stays in kDeciding and is not listed.
  const auto b = bindingOf(sessionID).first;
  // Declining needs no check: it ends the session in whatever state it is.
  if (choice == ConflictDecision::kCancel) {
    if (b) {
      std::lock_guard lock(b->mu);
      if (b->stage == BindingStage::kWaiting) b->stage = BindingStage::kDeciding;
    }
    return common::Ok();
  }
  if (!b) return rpc(kbp::code::kPermissionDenied, kbp::msg::kOfferUnavailable);
  // Held from the test to the change of stage, so of two front ends deciding at once only the
  // first finds kWaiting; the second is told that the offer has changed.
  std::lock_guard lock(b->mu);
  if (b->session->State() != SessionState::kAwaitingApproval || manifestSha256 != b->digest ||
      b->stage != BindingStage::kWaiting || !b->offer) {
    return rpc(kbp::code::kPermissionDenied, kbp::msg::kOfferStateChanged);
  }
  // Judged by the conflicts found when the offer was last inspected; approve looks at the disk
  // itself later and may still refuse.
  if (choice == ConflictDecision::kReplace && !b->offer->CanReplaceAll) {
    return rpc(kbp::code::kFileAlreadyExists, kbp::msg::kCannotReplace);
  }
  b->stage = BindingStage::kDeciding;
  return common::Ok();
}

void Receiver::CompleteDecision(std::string_view sessionID, std::string_view manifestSha256,
                                ConflictDecision choice) {
  if (choice == ConflictDecision::kCancel) {
    (void)Reject(sessionID);
    return;
  }
  const common::Status done = Approve(sessionID, manifestSha256, choice);
  // Looked up after the attempt, so that a refused offer is compared again with the folder in
  // force now.
  const auto [b, dir] = bindingOf(sessionID);
  if (!b) return;
  {
    std::lock_guard lock(b->mu);
    // A successful approval has moved the stage on to kApproved, so finding kDeciding here means
    // it was refused. Without this step the offer would stay hidden and could not be decided
    // again.
    if (b->stage == BindingStage::kDeciding) b->stage = BindingStage::kWaiting;
    // An offer that went away meanwhile reports its own end through the revocation.
    if (done || b->stage == BindingStage::kEnded ||
        b->session->State() != SessionState::kAwaitingApproval) {
      return;
    }
  }
  PendingOffer fresh = pendingOfferFor(b, dir);
  {
    std::lock_guard lock(b->mu);
    b->offer = fresh;
  }
  // `done` holds an error here, as success returned above. Example: a file listed as replaceable
  // becomes a folder before the decision is carried out. approve refuses, and the offer comes back
  // with CanReplaceAll false and the refusal's text.
  announceOffer(OfferArrived{std::move(fresh), false, done.error().Text()});
}

void Receiver::CancelTransfer(std::string_view id) {
  std::shared_ptr<receiveBinding> found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [sid, b] : bindings_) {
      // The id may be that of the session, the whole transfer or the history record, but not that
      // of a single item. All three are fixed at creation, so the binding's lock is not needed.
      if (sid == id || b->manifest.TransferID == id || b->historyID == id) {
        found = b;
        break;
      }
    }
  }
  if (!found) return;
  // The session is cancelled before the revocation, which reads its state to record the transfer
  // as cancelled.
  found->session->Cancel();
  revokeBinding(found, "", WithdrawReason::kCancelled);
  notifyChange();
}

std::vector<ReceivedText> Receiver::ReceivedTexts() {
  std::lock_guard lock(mu_);
  const common::TimePoint cutoff = clock_->Now() - kReceivedTextLifetime;
  // Texts expire when the list is read. One exactly as old as the lifetime is dropped too, and the
  // caller gets a copy of what remains.
  std::erase_if(texts_, [&](const ReceivedText& t) { return t.ReceivedAt <= cutoff; });
  return texts_;
}

void Receiver::DismissText(std::string_view id) {
  std::lock_guard lock(mu_);
  std::erase_if(texts_, [&](const ReceivedText& t) { return t.ID == id; });
}

std::vector<ReceiveSessionView> Receiver::ActiveReceiveSessions() {
  std::vector<ReceiveSessionView> views;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, b] : bindings_) {
      if (b->session->State() != SessionState::kApproved) continue;
      // A revoked binding stays in the table until its session can be reclaimed, so the session's
      // state alone would not be enough to hide it.
      if (b->currentStage() == BindingStage::kEnded) continue;
      views.push_back(snapshotView(b, hs::kRunning));
    }
  }
  std::stable_sort(views.begin(), views.end(),
                   [](const ReceiveSessionView& a, const ReceiveSessionView& b) {
                     return a.StartedAt < b.StartedAt;
                   });
  return views;
}

std::optional<ReceiveSessionView> Receiver::CompletedReceiveSummary() const {
  std::lock_guard lock(mu_);
  return recentSummary_;
}

void Receiver::DismissReceiveSummary() {
  bool had = false;
  {
    std::lock_guard lock(mu_);
    had = recentSummary_.has_value();
    recentSummary_.reset();
  }
  if (had) publish(ReceiveSummaryChanged{});
}

// --- housekeeping ---------------------------------------------------------------------------

void Receiver::expireSessions() {
  // Gathers bindings whose session stopped being active without completing, and those whose
  // session can be reclaimed. One that meets both tests is gathered twice, which does no harm once
  // the first revocation has ended it: the second returns at once.
  std::vector<std::shared_ptr<receiveBinding>> collected;
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const auto& session = it->second;
      auto bit = bindings_.find(it->first);
      std::shared_ptr<receiveBinding> b = bit != bindings_.end() ? bit->second : nullptr;
      const SessionState s = session->State();
      if (b && !IsActiveSessionState(s) && s != SessionState::kCompleted &&
          b->currentStage() != BindingStage::kEnded) {
        collected.push_back(b);
      }
      if (session->Reclaimable()) {
        if (b) {
          collected.push_back(b);
          bindings_.erase(bit);
        }
        // `session` refers into the entry erased here and must not be used after this point; `b`
        // is a separate owner and stays valid for the revocation.
        it = sessions_.erase(it);
        removed = true;
        continue;
      }
      ++it;
    }
  }
  // Done after `mu_` is released, because revokeBinding takes `mu_` itself to remove the file
  // token.
  for (const auto& b : collected) revokeBinding(b, "", WithdrawReason::kExpired);
  if (!collected.empty() || removed) notifyChange();
}

void Receiver::watchdogLoop() {
  std::unique_lock lock(stopMu_);
  while (!stopped_) {
    if (stopCv_.wait_for(lock, watchdogPeriod_, [this] { return stopped_; })) break;
    // Released during the work so that Close can set `stopped_` without waiting for the round to
    // finish. The loop's condition then sees a stop that came meanwhile, when no wait was there to
    // be woken.
    lock.unlock();
    expireSessions();
    expireKept();
    lock.lock();
  }
}

// Ends a binding once, whoever asks. The caller holds neither `mu_` nor the binding's lock, and
// has put the session into its final state, from which the recorded outcome is taken. `cause`
// decides whether a stream may end itself and what a vanished offer is reported as.
void Receiver::revokeBinding(const std::shared_ptr<receiveBinding>& b, std::string_view reason,
                             WithdrawReason cause) {
  std::string tokenHash;
  std::function<void()> cancel;
  std::int64_t accepted = 0;
  bool wasWaiting = false;
  bool streamed = false;
  bool reported = false;  // its commit reported the outcome already
  {
    std::lock_guard lock(b->mu);
    if (b->stage == BindingStage::kEnded) return;
    // A resuming sender's stream that breaks for any reason but a cancel is ended by its own
    // channel, which first decides whether to keep what it staged; the one record and event
    // then say whether the transfer can be resumed.
    if (b->stage == BindingStage::kStreaming && b->cancelData && b->session->AsksResume() &&
        cause != WithdrawReason::kCancelled && b->session->State() != SessionState::kCancelled) {
      cancel = b->cancelData;
    }
  }
  if (cancel) {
    // The binding is not ended yet. The channel's failure comes back through failDataBinding,
    // which clears `cancelData`, so that the second call passes this branch and does the ending.
    cancel();
    return;
  }
  {
    std::lock_guard lock(b->mu);
    // Tested again because the lock was released in between. Two callers may both have passed the
    // first test, but only one gets to set kEnded, and the rest of the method is its alone.
    if (b->stage == BindingStage::kEnded) return;
    wasWaiting = b->stage == BindingStage::kWaiting || b->stage == BindingStage::kDeciding;
    streamed = receiveBinding::Claimed(b->stage);
    reported = b->stage == BindingStage::kCompleted;
    b->stage = BindingStage::kEnded;
    tokenHash = b->tokenHash;
    cancel = b->cancelData;
    accepted = b->acceptedOff;
  }
  if (!tokenHash.empty()) {
    std::lock_guard lock(mu_);
    auto it = dataTokens_.find(tokenHash);
    // Removed only if the entry still belongs to this binding, so that another binding's token is
    // left in place.
    if (it != dataTokens_.end() && it->second == b) dataTokens_.erase(it);
  }
  if (cancel) cancel();
  const SessionState s = b->session->State();
  // Any final state other than the three tested below, such as expired or closed, is recorded as
  // interrupted. An offer that runs out, for example, arrives with an empty reason and so gets the
  // expiry message.
  HistoryState state = hs::kInterrupted;
  if (s == SessionState::kRejected) state = hs::kRejected;
  if (s == SessionState::kCancelled) state = hs::kCancelled;
  if (s == SessionState::kCompleted) state = hs::kCompleted;
  // A transfer that completed keeps its clean record, whatever ended its connection later.
  std::string_view message = state == hs::kCompleted ? std::string_view() : reason;
  if (message.empty() && state == hs::kInterrupted) message = kExpiredMessage;
  // Staging kept for this offer that no stream took over goes back to the table for another
  // try, unless the user or the sender said no.
  if (b->resume && !streamed) {
    // The second argument says whether to give the staging up, which is so after a rejection or a
    // cancel. A positive result is the time until which it can be resumed, and it must be stored
    // before saveHistory below reads it.
    const std::int64_t until =
        releaseResume(*b->resume, state == hs::kRejected || state == hs::kCancelled);
    if (until > 0 && state == hs::kInterrupted) {
      std::lock_guard lock(b->mu);
      b->resumableUntil = until;
      message = kResumableMessage;
    }
  }
  saveHistory(b, state, accepted, message);
  // An offer the user never decided on went away on its own: the prompt showing it must end.
  if (wasWaiting && state != hs::kRejected) {
    // The session's own state says it best; a closed one lost its connection, unless the
    // receiver itself is stopping.
    WithdrawReason why = cause;
    if (s == SessionState::kCancelled) why = WithdrawReason::kCancelled;
    if (s == SessionState::kExpired) why = WithdrawReason::kExpired;
    if (s == SessionState::kClosed && cause != WithdrawReason::kReceiverStopped) {
      why = WithdrawReason::kConnectionLost;
    }
    publish(OfferWithdrawn{b->session->SessionID(), why});
  }
  // A completed transfer has had its TransferEnded from recordCommitted. Its record is still saved
  // again above, but front ends get no second event.
  if (!reported) emitEnded(b, state, accepted, message);
}

void Receiver::emitEnded(const std::shared_ptr<receiveBinding>& b, HistoryState state,
                         std::int64_t confirmedBytes, std::string_view message) {
  TransferEnded ended;
  {
    std::lock_guard lock(b->mu);
    ended.savedPaths = b->savedPaths;
  }
  ended.id = b->historyID;
  ended.historyID = b->historyID;
  ended.sessionID = b->session->SessionID();
  ended.direction = Direction::kInbound;
  ended.peerName = std::string(common::TrimSpace(b->session->SenderName()));
  ended.state = state;
  ended.totalBytes = b->manifest.SizeBytes;
  ended.confirmedBytes = state == hs::kCompleted ? ended.totalBytes : confirmedBytes;
  ended.reason = std::string(message);
  publish(std::move(ended));
}

// Builds the record under the binding's lock and saves it after releasing it, so a caller must not
// hold that lock. Each stage of a transfer is saved under the same history ID.
void Receiver::saveHistory(const std::shared_ptr<receiveBinding>& b, HistoryState state,
                           std::int64_t confirmedBytes, std::string_view message) {
  if (!history_) return;
  HistoryRecord rec;
  {
    std::lock_guard lock(b->mu);
    rec.ID = b->historyID;
    rec.Outbound = false;
    rec.PeerName = std::string(common::TrimSpace(b->session->SenderName()));
    rec.SessionID = b->session->SessionID();
    for (const Manifest& item : ItemsOf(b->manifest)) {
      HistoryItem hi;
      hi.TransferID = item.TransferID;
      hi.Kind = item.Kind;
      hi.Name = item.Kind == ItemKind::kText ? std::string(kSharedTextName) : item.Name;
      hi.SizeBytes = item.SizeBytes;
      // Saved paths are looked up by the item's transfer ID, so the map handed to recordCommitted
      // must be keyed by that and not by the item ID.
      if (auto it = b->savedPaths.find(item.TransferID); it != b->savedPaths.end()) {
        hi.SavedPath = sysplatform::fsatomic::PathToUTF8(it->second);
      }
      rec.Items.push_back(std::move(hi));
    }
    rec.State = state;
    rec.TotalBytes = b->manifest.SizeBytes;
    rec.ConfirmedBytes = state == hs::kCompleted ? rec.TotalBytes : confirmedBytes;
    rec.UpdatedAtMilli = clock_->NowMilli();
    rec.ErrorMessage = std::string(message);
    // Only an interrupted record carries the deadline for resuming, so a finished or cancelled
    // transfer is not offered again.
    if (state == hs::kInterrupted) rec.ResumableUntilMilli = b->resumableUntil;
  }
  (void)history_->Save(std::move(rec));
}

ReceiveSessionView Receiver::snapshotView(const std::shared_ptr<receiveBinding>& b,
                                          HistoryState state) {
  ReceiveSessionView v;
  // Taken here, so callers must not hold the binding's lock; holding `mu_` is fine, as
  // ActiveReceiveSessions does.
  std::lock_guard lock(b->mu);
  v.SessionID = b->session->SessionID();
  v.HistoryID = b->historyID;
  v.SenderName = std::string(common::TrimSpace(b->session->SenderName()));
  v.Manifest = b->manifest;
  v.State = state;
  v.TotalBytes = b->manifest.SizeBytes;
  v.ConfirmedBytes = state == hs::kCompleted ? v.TotalBytes : b->acceptedOff;
  // Falls back to the time the offer arrived while no approval time has been stored yet.
  v.StartedAt = b->approvedAt.value_or(b->receivedAt);
  v.SavedPaths = b->savedPaths;
  v.ReceiveDir = b->receiveDir;
  // A byte offset, not a time: where the data channel started, 0 unless the transfer was resumed.
  v.ResumedAt = b->grantedOff;
  return v;
}

// --- the data channel's outcomes ---------------------------------------------------------------

common::Result<std::shared_ptr<receiveBinding>> Receiver::lookupBinding(
    const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  auto it = bindings_.find(s->SessionID());
  if (it == bindings_.end()) {
    return rpc(kbp::code::kPermissionDenied, kbp::msg::kTransferPermissionDenied);
  }
  return it->second;
}

void Receiver::recordCommitted(const std::shared_ptr<receiveBinding>& b,
                               std::map<std::string, fs::path> saved,
                               std::vector<ReceivedText> texts, std::int64_t totalBytes) {
  const common::TimePoint now = clock_->Now();
  const std::string sender = b->session->SenderName();
  // Sender and time are filled in before the texts are copied to the list below, so the stored
  // copies and the events sent later carry the same values.
  for (ReceivedText& t : texts) {
    t.SenderName = sender;
    t.ReceivedAt = now;
  }
  if (!texts.empty()) {
    std::lock_guard lock(mu_);
    texts_.insert(texts_.end(), texts.begin(), texts.end());
  }
  {
    std::lock_guard lock(b->mu);
    // Stored before the summary and the history record are made, since both read the saved paths
    // from the binding.
    for (auto& [id, path] : saved) b->savedPaths[id] = path;
    b->acceptedOff = totalBytes;
  }
  const auto items = ItemsOf(b->manifest);
  const bool holdsFiles = std::any_of(items.begin(), items.end(), [](const Manifest& m) {
    return m.Kind != ItemKind::kText;
  });
  // A transfer of texts alone leaves the previous summary as it is.
  if (holdsFiles) {
    ReceiveSessionView summary = snapshotView(b, hs::kCompleted);
    summary.CompletedAt = now;
    {
      std::lock_guard lock(mu_);
      recentSummary_ = summary;
    }
    publish(ReceiveSummaryChanged{std::move(summary)});
  }
  saveHistory(b, hs::kCompleted, totalBytes, "");
  // Texts first: a front end that prints the end of a transfer has its texts by then.
  for (ReceivedText& t : texts) publish(TextReceived{std::move(t)});
  // Reported here unless a revocation got there first (it then reported the outcome itself).
  {
    std::lock_guard lock(b->mu);
    if (b->stage == BindingStage::kEnded) return;
    // From here on a revocation, for example when the finished session is reclaimed, finds the
    // outcome already reported.
    b->stage = BindingStage::kCompleted;
  }
  emitEnded(b, hs::kCompleted, totalBytes, "");
}

void Receiver::failDataBinding(const std::shared_ptr<receiveBinding>& b, bool interrupted) {
  std::int64_t keptUntil = 0;
  std::int64_t accepted = 0;
  {
    // `resumableUntil` must be set before this method is called if the channel kept its staging:
    // it selects the message, and through the binding it reaches the history record.
    std::lock_guard lock(b->mu);
    keptUntil = b->resumableUntil;
    accepted = b->acceptedOff;
  }
  {
    // The channel is ending itself: a revocation must no longer hand the ending back to it.
    std::lock_guard lock(b->mu);
    b->cancelData = nullptr;
  }
  if (b->currentStage() != BindingStage::kEnded) {
    // The session is closed first, so the one record written below ends "INTERRUPTED" with
    // the channel's message, whichever way the channel failed.
    const std::string_view message = keptUntil > 0 ? kResumableMessage
                                     : interrupted  ? kInterruptedMessage
                                                    : kFailedMessage;
    b->session->Close();
    // A kept staging decides the message first: a break with something to resume says so, even
    // when `interrupted` is true. The message is passed as the reason, which the revocation keeps
    // in place of its own expiry text.
    revokeBinding(b, message, WithdrawReason::kConnectionLost);
  } else if (keptUntil > 0) {
    // Ended already (the receiver stopping, an expiry): the record learns that it can resume.
    saveHistory(b, hs::kInterrupted, accepted, kResumableMessage);
  }
  notifyChange();
}

// --- stop -----------------------------------------------------------------------------------

common::Status Receiver::Close() {
  {
    // The first caller does the stopping; a later call, the destructor's included, returns success
    // at once without waiting.
    std::lock_guard lock(stopMu_);
    if (stopped_) return common::Ok();
    stopped_ = true;
  }
  stopCv_.notify_all();
  {
    std::lock_guard lock(gate_->mu);
    gate_->closed.store(true);
  }
  // Running transfers are revoked with their reason before the server goes down: aborting the
  // connections first would let their own exit paths record a vaguer outcome.
  std::vector<std::shared_ptr<receiveBinding>> all;
  {
    // Copied out because revokeBinding locks `mu_` itself. The copies also keep the bindings alive
    // for the two loops below.
    std::lock_guard lock(mu_);
    for (const auto& [id, b] : bindings_) all.push_back(b);
  }
  for (const auto& b : all) {
    // Set before the checker is stopped, so that a check already running has been told to give up.
    // The flag is atomic and needs no lock.
    if (b->resume) b->resume->stop.store(true);
  }
  // Checks still queued never run: their offers end below.
  checker_.Stop(SerialWorker::Pending::kDrop);
  for (const auto& b : all) {
    // Closing the session first makes the outcome interrupted for transfers not yet finished.
    // Bindings that ended earlier are passed over by the revocation.
    b->session->Close();
    revokeBinding(b, kReceiverStoppedMessage, WithdrawReason::kReceiverStopped);
  }
  // Every wait inside a handler has its own deadline and the connections are aborted, so the
  // handlers end soon; one that does not is joined when the receiver is destroyed.
  const auto deadline = std::chrono::steady_clock::now() + kReceiverCloseWait;
  if (server_) server_->Close(kReceiverCloseWait);
  bool ended = false;
  {
    std::unique_lock lock(gate_->mu);
    ended = gate_->cv.wait_until(lock, deadline, [this] { return gate_->running == 0; });
  }
  // Joined before the result is returned, so that the watchdog has finished even when handlers
  // have not.
  if (watchdog_.joinable()) watchdog_.join();
  if (!ended) return common::Fail(std::string(kErrHandlersStillRunning));
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
