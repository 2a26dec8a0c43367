// The receiver's table of kept staging: what goes in at a break or at start, the caps, expiry,
// the hand-over to a resumed offer with the check of its bytes, and the history marks.
#include <system_error>

#include "quicktransfer/receive/kept_check.hpp"
#include "quicktransfer/receive/receive_binding.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;

// The deadline counts from the break recorded in the index, not from the current time, so putting
// the same staging back later does not lengthen its life.
std::int64_t untilOf(const KeptIndex& k) {
  return k.BrokeAt() + std::chrono::milliseconds(kKeptStagingLifetime).count();
}

std::int64_t volumeBytes(const fs::path& dir) {
  std::error_code ec;
  const fs::space_info info = fs::space(dir, ec);
  // Capacity is the size of the whole volume, not its free space. A volume that cannot be queried
  // counts as 0 bytes.
  return ec ? 0 : static_cast<std::int64_t>(info.capacity);
}

}  // namespace

// Sets or clears the resume window on a history record; 0 clears it and restores the plain
// interrupted message. Records that are missing or not interrupted stay untouched, and an
// unchanged value skips the save.
void Receiver::markResumable(const std::string& historyID, std::int64_t untilMilli) {
  if (!history_ || historyID.empty()) return;
  std::optional<HistoryRecord> rec = history_->Find(historyID);
  if (!rec || rec->State != HistoryState::kInterrupted || rec->ResumableUntilMilli == untilMilli) {
    return;
  }
  rec->ResumableUntilMilli = untilMilli;
  rec->ErrorMessage = std::string(untilMilli > 0 ? kResumableMessage : kInterruptedMessage);
  rec->UpdatedAtMilli = clock_->NowMilli();
  (void)history_->Save(std::move(*rec));
}

void Receiver::keepStaging(KeptStaging kept) {
  const std::int64_t cap = KeptStagingCap(volumeBytes(kept.dir.parent_path()));
  // Entries only move out of the table under the lock. Deleting their files and saving history
  // wait until mu_ is released.
  std::vector<KeptStaging> dropped;
  {
    std::lock_guard lock(mu_);
    // A second break of the same transfer replaces what the first one kept.
    if (auto same = kept_.find(kept.index.manifestSha256); same != kept_.end()) {
      dropped.push_back(std::move(same->second));
      kept_.erase(same);
    }
    // Both vectors are filled in one pass, so position i names the same entry in each.
    std::vector<const KeptIndex*> indexes;
    std::vector<std::string> digests;
    for (const auto& [digest, k] : kept_) {
      indexes.push_back(&k.index);
      digests.push_back(digest);
    }
    bool keepIt = true;
    for (std::size_t i : EvictForKeep(indexes, kept.index.offset, cap)) {
      // An index one past the end stands for the new staging. With three entries in the table, 0
      // to 2 evict an old one and 3 turns the newcomer away.
      if (i == indexes.size()) {
        keepIt = false;
        continue;
      }
      auto it = kept_.find(digests[i]);
      dropped.push_back(std::move(it->second));
      kept_.erase(it);
    }
    if (keepIt) {
      const std::string digest = kept.index.manifestSha256;
      kept_.emplace(digest, std::move(kept));
    } else {
      dropped.push_back(std::move(kept));
    }
  }
  keptCv_.notify_all();
  dropKept(std::move(dropped));
}

void Receiver::keepSwept(std::vector<KeptStaging> swept) {
  for (KeptStaging& k : swept) {
    // The mark comes first because keepStaging may turn the staging away, and dropKept then resets
    // the mark to 0. The other order would leave a window on deleted data.
    markResumable(k.index.historyId, untilOf(k.index));
    keepStaging(std::move(k));
  }
}

// Callers pass entries already taken out of the table and call this without mu_. An entry with an
// empty dir is skipped, its history mark included.
void Receiver::dropKept(std::vector<KeptStaging> dropped) {
  for (KeptStaging& k : dropped) {
    if (k.dir.empty()) continue;
    DropKeptStaging(k);
    markResumable(k.index.historyId, 0);
  }
}

void Receiver::expireKept() {
  const std::int64_t now = clock_->NowMilli();
  std::vector<KeptStaging> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (!KeptExpired(it->second.index, now)) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second));
      it = kept_.erase(it);
    }
  }
  dropKept(std::move(dropped));
}

// The caller holds mu_. A granted entry leaves the table, so expiry and eviction can no longer
// reach it and the caller owns it; a refused request leaves it in place.
std::optional<KeptStaging> Receiver::takeKeptLocked(const std::string& digest, bool asksResume,
                                                    std::string_view cert) {
  auto it = kept_.find(digest);
  if (it == kept_.end() || !MayResume(it->second.index, asksResume, cert)) return std::nullopt;
  KeptStaging k = std::move(it->second);
  kept_.erase(it);
  return k;
}

// Handles a resumed offer that arrives while the old stream still runs and has kept nothing yet.
// The wait may time out, so the caller must look the digest up again.
void Receiver::takeOverStalled(const std::shared_ptr<Session>& session, const std::string& digest) {
  const std::string cert = session->SenderCertSHA256();
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    if (kept_.contains(digest)) return;
    for (const auto& [id, b] : bindings_) {
      if (b->session == session || b->digest != digest ||
          b->session->SenderCertSHA256() != cert || !b->session->AsksResume()) {
        continue;
      }
      std::lock_guard bl(b->mu);
      if (b->stage == BindingStage::kStreaming) cancel = b->cancelData;
      break;
    }
  }
  if (!cancel) return;
  // Called with both locks released, because the staging awaited below enters the table through
  // keepStaging, which takes mu_.
  cancel();
  std::unique_lock lock(mu_);
  keptCv_.wait_for(lock, kTakeOverWait, [&] { return kept_.contains(digest); });
}

void Receiver::startCheck(const std::shared_ptr<receiveBinding>& b) {
  std::shared_ptr<resumeCheck> check = b->resume;
  checker_.Post([check, manifest = b->manifest] {
    std::optional<KeptStaging> doomed;
    {
      std::unique_lock lock(check->mu);
      if (!check->kept) return;
      const fs::path dir = check->kept->dir;
      const KeptIndex index = check->kept->index;
      // The lock is open during the long check so that settleResume can time out and set stop.
      // Until state leaves kChecking, the other methods leave kept in place.
      lock.unlock();
      auto point = CheckKeptStaging(dir, index, manifest, check->stop);
      lock.lock();
      check->state = point ? KeptCheck::kGood : KeptCheck::kBad;
      if (point) check->point = std::move(*point);
      // Whoever abandoned a running check left the staging to this job, so it is deleted here even
      // if its bytes proved good.
      if (check->abandoned || !point) {
        doomed = std::move(check->kept);
        check->kept.reset();
      }
    }
    check->done.notify_all();
    if (doomed) DropKeptStaging(*doomed);
  });
}

std::int64_t Receiver::settleResume(resumeCheck& check) {
  std::optional<KeptStaging> doomed;
  std::int64_t offset = 0;
  {
    std::unique_lock lock(check.mu);
    check.done.wait_for(lock, kResumeCheckWait, [&] { return check.state != KeptCheck::kChecking; });
    const std::int64_t kept = check.kept ? check.kept->index.offset : 0;
    offset = GrantedOffset(true, check.state, kept);
    if (offset == 0 && !check.abandoned) {
      // Too slow or spoiled: the transfer starts over, and what was kept goes.
      check.abandoned = true;
      check.stop.store(true);
      // While the check runs, the job still reads these files. Only the flags are set then, and
      // the job deletes the staging itself.
      if (check.state != KeptCheck::kChecking && check.kept) {
        doomed = std::move(check.kept);
        check.kept.reset();
      }
    }
  }
  if (doomed) DropKeptStaging(*doomed);
  return offset;
}

// Returns the end of the resume window if the staging goes back to keepStaging, otherwise 0. An
// unfinished check is told to stop and cleans up after itself; a failed one, or drop, deletes the
// staging here.
std::int64_t Receiver::releaseResume(resumeCheck& check, bool drop) {
  std::optional<KeptStaging> back;
  bool good = false;
  {
    std::lock_guard lock(check.mu);
    if (!check.kept) return 0;
    good = check.state == KeptCheck::kGood;
    if (check.state == KeptCheck::kChecking || check.abandoned) {
      check.abandoned = true;
      check.stop.store(true);
      return 0;
    }
    back = std::move(check.kept);
    check.kept.reset();
  }
  if (drop || !good) {
    DropKeptStaging(*back);
    return 0;
  }
  const std::int64_t until = untilOf(back->index);
  keepStaging(std::move(*back));
  return until;
}

}  // namespace kestrava::quicktransfer
