// Sends through the engine: each runs on its own engine thread, from resolving the target (a
// connection code, a PIN or a nearby device) to the receiver's confirmed save, and reports its
// phases, progress and outcome as events.
#include <fmt/format.h>

#include <map>

#include "common/host_port.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "quicktransfer/discovery/discovery.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/send/send_job.hpp"

namespace kestrava::quicktransfer {
namespace {

// Finished sends kept for their handles' Status after the outcome.
constexpr std::size_t kKeptFinishedSends = 16;
constexpr std::chrono::milliseconds kNearbyPoll{100};

SendState stateOf(SendPhase phase) {
  switch (phase) {
    case SendPhase::Preparing:
      return SendState::kPreparing;
    case SendPhase::Waiting:
      return SendState::kWaiting;
    case SendPhase::Sending:
      return SendState::kSending;
    case SendPhase::Completed:
      return SendState::kCompleted;
  }
  return SendState::kPreparing;
}

// Where a nearby device is reached, as announced.
void takeAddress(TargetEndpoint& target, const NearbyPeer& peer) {
  target.Host = peer.Host;
  target.Port = peer.Port;
  target.CertSHA256 = peer.CertSHA256;
}

}  // namespace

SendHandle Engine::Send(SendRequest request) {
  auto id = common::NewUUIDv4();
  return startSend(std::make_shared<sendJob>(id ? *id : std::string("send"), std::move(request)));
}

SendHandle Engine::ResumeSend(std::string_view historyID) {
  auto id = common::NewUUIDv4();
  return startSend(std::make_shared<sendJob>(id ? *id : std::string("send"), SendRequest{},
                                             std::string(historyID)));
}

SendHandle Engine::startSend(std::shared_ptr<sendJob> job) {
  SendHandle handle(job, job->id);
  std::vector<std::shared_ptr<sendJob>> forgotten;
  {
    std::lock_guard lock(sendsMu_);
    forgotten = forgetOldSendsLocked();
    if (sendsClosed_) {
      std::lock_guard jl(job->mu);
      job->status.state = SendState::kFailed;
      job->status.error = "engine is closed";
      // Kept so that the handle can still say why.
      sends_.push_back(job);
    } else {
      sends_.push_back(job);
      job->thread = std::thread([this, job] { runSend(job); });
    }
  }
  // Joined without the lock: a finished send may still be reporting its last events, whose
  // callback may ask the engine for its sends.
  for (const auto& old : forgotten) {
    if (old->thread.joinable()) old->thread.join();
  }
  return handle;
}

std::vector<std::shared_ptr<sendJob>> Engine::forgetOldSendsLocked() {
  std::vector<std::shared_ptr<sendJob>> out;
  std::size_t finished = 0;
  for (const auto& job : sends_) {
    if (job->IsFinished()) ++finished;
  }
  for (auto it = sends_.begin(); it != sends_.end() && finished > kKeptFinishedSends;) {
    if ((*it)->IsFinished()) {
      out.push_back(*it);
      it = sends_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<SendStatus> Engine::Sends() const {
  std::vector<SendStatus> running;
  std::vector<SendStatus> finished;
  std::lock_guard lock(sendsMu_);
  for (const auto& job : sends_) {
    std::lock_guard jl(job->mu);
    (Finished(job->status.state) ? finished : running).push_back(job->status);
  }
  running.insert(running.end(), finished.rbegin(), finished.rend());
  return running;
}

common::Result<TargetEndpoint> Engine::resolveTarget(sendJob& job) {
  TargetEndpoint target;
  target.SupportsBatch = true;
  const CancelToken& token = job.resolving;
  if (const auto* direct = std::get_if<DirectTarget>(&job.request.target)) {
    target.Host = direct->host;
    target.Port = direct->port;
    target.CertSHA256 = common::ToLowerASCII(direct->certSHA256);
    target.PeerName = direct->name;
    return target;
  }
  if (const auto* nearby = std::get_if<NearbyTarget>(&job.request.target)) {
    if (!discovery_ || !discovering_) {
      return common::Fail("nearby devices are not being discovered");
    }
    // Polled until the device is announced: a few announcement rounds at most.
    const auto deadline = std::chrono::steady_clock::now() + kNearbyWait;
    for (;;) {
      auto found = FindNearbyPeer(discovery_->NearbyPeers(), nearby->idOrName);
      if (found) {
        target.PeerName = found->Name;
        takeAddress(target, *found);
        target.SupportsBatch = found->SupportsBatch;
        return target;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(found.error());
      if (token.WaitFor(kNearbyPoll)) return common::Fail(token.Err());
    }
  }
  // A connection code or six digits: the same resolution, which asks the local network for a
  // PIN's code.
  const std::string& input = std::holds_alternative<ConnectionCodeTarget>(job.request.target)
                                 ? std::get<ConnectionCodeTarget>(job.request.target).code
                                 : std::get<PinTarget>(job.request.target).digits;
  auto resolved = ResolveConnectionCode(token, input, 0);
  if (!resolved) {
    if (token.Fired()) return common::Fail(token.Err());
    return std::unexpected(resolved.error());
  }
  target.Host = resolved->Host;
  target.Port = resolved->Port;
  target.CertSHA256 = resolved->CertificateSHA256;
  target.Invitation = resolved->InvitationToken;
  target.PeerName = common::FormatHostPort(target.Host, target.Port);
  return target;
}

SendProgressFn Engine::sendProgress(const std::shared_ptr<sendJob>& job) {
  return [this, job](SendPhase phase, std::int64_t acked, std::int64_t sent, std::int64_t total) {
    if (phase == SendPhase::Completed) {
      // The state changes with the outcome, once.
      std::lock_guard lock(job->mu);
      job->status.confirmedBytes = acked;
      job->status.totalBytes = total;
      return;
    }
    bool progressDue = false;
    const common::TimePoint now = clock_->Now();
    {
      std::lock_guard lock(job->mu);
      job->status.confirmedBytes = acked;
      job->status.sentBytes = sent;
      job->status.totalBytes = total;
      if (phase == SendPhase::Sending &&
          (now - job->lastProgressEvent >= kProgressEventInterval || acked == total)) {
        job->lastProgressEvent = now;
        progressDue = true;
      }
    }
    setSendState(*job, stateOf(phase));
    if (progressDue) {
      publish(TransferProgress{job->id, "", Direction::kOutbound, acked, total, now, sent});
    }
  };
}

// Each state goes out with what is known by then: the receiver's name once resolved, the total
// once prepared.
SendStateChanged Engine::sendStateEvent(sendJob& job, SendState state) {
  std::lock_guard lock(job.mu);
  SendStateChanged event{job.id, state, job.status.peerName, job.status.totalBytes};
  event.attempt = job.status.attempt;
  event.resumedAt = job.status.resumedAt;
  return event;
}

void Engine::setSendState(sendJob& job, SendState state) {
  {
    std::lock_guard lock(job.mu);
    if (job.status.state == state) return;
    job.status.state = state;
  }
  publish(sendStateEvent(job, state));
}

SendHooks Engine::sendHooks(const std::shared_ptr<sendJob>& job, const TargetEndpoint& target,
                            const std::string& nearbyID) {
  SendHooks hooks;
  if (!nearbyID.empty()) {
    // One look at what discovery knows now: the device may have moved to another address.
    hooks.reresolve = [this, id = nearbyID,
                       target](const CancelToken&) -> common::Result<TargetEndpoint> {
      if (!discovery_ || !discovering_) {
        return common::Fail("nearby devices are not being discovered");
      }
      auto found = FindNearbyPeer(discovery_->NearbyPeers(), id);
      if (!found) return std::unexpected(found.error());
      TargetEndpoint fresh = target;
      takeAddress(fresh, *found);
      return fresh;
    };
  }
  // Every retry is announced, even one that follows another without reaching the receiver.
  hooks.reconnecting = [this, job](int attempt) {
    {
      std::lock_guard lock(job->mu);
      job->status.state = SendState::kReconnecting;
      job->status.attempt = attempt;
    }
    publish(sendStateEvent(*job, SendState::kReconnecting));
  };
  // Told with the next state change, kWaiting or kSending.
  hooks.resumed = [job](std::int64_t offset) {
    std::lock_guard lock(job->mu);
    job->status.resumedAt = offset;
  };
  if (tickets_) {
    hooks.keepForLater = [this, nearbyID](const ResumeTicket& ticket) {
      ResumeTicket kept = ticket;
      kept.nearbyID = nearbyID;
      return tickets_->Save(kept).has_value();
    };
  }
  return hooks;
}

void Engine::runSend(const std::shared_ptr<sendJob>& job) {
  publish(sendStateEvent(*job, SendState::kResolving));
  common::Status outcome;
  if (!job->resumeOf.empty()) {
    outcome = runResume(job);
  } else if (auto target = resolveTarget(*job)) {
    {
      std::lock_guard lock(job->mu);
      job->status.peerName = PeerLabel(*target);
    }
    target->SenderIdentity = identity_;
    const std::string name = job->request.senderName.value_or(Settings().DeviceName);
    const auto* nearby = std::get_if<NearbyTarget>(&job->request.target);
    // The transfer is cancelled through the job's ActiveSend, which tells the receiver first.
    outcome = SendItems(CancelToken(), job->active, name, job->request.items, history_.get(),
                        *target, sendProgress(job), clock_, digests_.get(),
                        sendHooks(job, *target, nearby ? nearby->idOrName : std::string()));
  } else {
    outcome = std::unexpected(target.error());
  }
  TransferEnded ended = sendOutcome(*job, outcome);
  SendState final = SendState::kCompleted;
  {
    std::lock_guard lock(job->mu);
    final = job->status.state;
  }
  job->done.notify_all();
  publish(sendStateEvent(*job, final));
  publish(std::move(ended));
}

bool Engine::resumedElsewhere(const sendJob& job) const {
  std::lock_guard lock(sendsMu_);
  for (const auto& other : sends_) {
    // The list is in the order the sends started: the first one goes on.
    if (other.get() == &job) return false;
    if (other->resumeOf == job.resumeOf && !other->IsFinished()) return true;
  }
  return false;
}

common::Status Engine::runResume(const std::shared_ptr<sendJob>& job) {
  const std::string& historyID = job->resumeOf;
  // Two takes of the same send would offer the receiver the same transfer twice.
  if (resumedElsewhere(*job)) return common::Fail("this send is already being resumed");
  auto ticket = tickets_ ? tickets_->Load(historyID, clock_->NowMilli())
                         : common::Result<ResumeTicket>(common::Fail(std::string(kNothingToResume)));
  if (!ticket) {
    forgetResume(historyID);
    return common::Fail(ticket.error());
  }
  TargetEndpoint target = ticket->Target();
  // A nearby device may have moved since; its certificate still names it.
  if (!ticket->nearbyID.empty() && discovery_ && discovering_) {
    if (auto found = FindNearbyPeer(discovery_->NearbyPeers(), ticket->nearbyID);
        found && found->CertSHA256 == target.CertSHA256) {
      takeAddress(target, *found);
    }
  }
  target.SenderIdentity = identity_;
  {
    std::lock_guard lock(job->mu);
    job->status.peerName = PeerLabel(target);
    job->status.itemCount = ticket->items.size();
  }
  const common::Status outcome =
      ResumeItems(CancelToken(), job->active, Settings().DeviceName, *ticket, history_.get(),
                  target, sendProgress(job), clock_, sendHooks(job, target, ticket->nearbyID));
  // The ticket lives as long as the record says the send can go on.
  const std::optional<HistoryRecord> record = history_->Find(historyID);
  if (!record || !record->Outbound || !record->Resumable(clock_->NowMilli())) {
    tickets_->Remove(historyID);
  }
  return outcome;
}

void Engine::forgetResume(const std::string& historyID) {
  if (tickets_) tickets_->Remove(historyID);
  std::optional<HistoryRecord> record = history_->Find(historyID);
  if (!record || !record->Outbound || record->ResumableUntilMilli <= 0) return;
  record->ResumableUntilMilli = 0;
  (void)history_->Save(std::move(*record));
}

void Engine::sweepResumeTickets() {
  if (!tickets_) return;
  const std::int64_t now = clock_->NowMilli();
  std::map<std::string, HistoryRecord> marked;
  for (auto& r : history_->List()) {
    if (r.Outbound && r.ResumableUntilMilli > 0) marked.emplace(r.ID, std::move(r));
  }
  const std::vector<std::string> kept =
      tickets_->Sweep(now, [&](const ResumeTicket& t) {
        const auto it = marked.find(t.historyID);
        return it != marked.end() && it->second.Resumable(now);
      });
  for (const auto& id : kept) marked.erase(id);
  for (auto& [id, record] : marked) {
    record.ResumableUntilMilli = 0;
    (void)history_->Save(std::move(record));
  }
}

// The send's final state and its outcome event, with the history's word where a record was
// written.
TransferEnded Engine::sendOutcome(sendJob& job, const common::Status& outcome) {
  TransferEnded ended;
  ended.id = job.id;
  ended.direction = Direction::kOutbound;
  const auto record = job.active->lastRecord();
  std::lock_guard lock(job.mu);
  ended.peerName = job.status.peerName;
  ended.confirmedBytes = job.status.confirmedBytes;
  ended.totalBytes = job.status.totalBytes;
  SendState final = SendState::kCompleted;
  if (outcome) {
    ended.state = HistoryState::kCompleted;
    ended.confirmedBytes = ended.totalBytes;
  } else {
    const bool cancelled = outcome.error().IsCancelled() || job.cancelled;
    final = cancelled ? SendState::kCancelled : SendState::kFailed;
    ended.state = cancelled ? HistoryState::kCancelled : HistoryState::kFailed;
    ended.reason = outcome.error().Text();
    ended.error = outcome.error();
    job.status.error = ended.reason;
  }
  if (record) {
    ended.historyID = record->ID;
    if (!Active(record->State)) ended.state = record->State;
    ended.confirmedBytes = record->ConfirmedBytes;
    ended.totalBytes = record->TotalBytes;
    if (outcome) ended.confirmedBytes = ended.totalBytes;
  }
  job.status.confirmedBytes = ended.confirmedBytes;
  job.status.totalBytes = ended.totalBytes;
  job.status.state = final;
  return ended;
}

}  // namespace kestrava::quicktransfer
