// History store: the file, start-up recovery, coalesced progress writes, trash vaults.
#include "quicktransfer/history/history_store.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "common/utf8.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/keep_both.hpp"
#include "sysplatform/fsatomic/move_tree.hpp"
#include "sysplatform/fsatomic/single_name.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsa = sysplatform::fsatomic;

// Keeps transfer records in a map guarded by mu_, writes them to one JSON file, and moves received
// files into and out of a private trash folder. A change edits the map, then persist takes a
// numbered snapshot under mu_ and writes it with mu_ released; frequent progress saves may just
// set dirty_ and leave the write to the flusher thread. Readers copy published lists under
// snapMu_, so they do not wait for disk work. Trash operations take trashMu_ before mu_ and hold
// it throughout. Close joins the flusher before the last write.
constexpr fs::perms kPrivateDir = fs::perms::owner_all;
// How often the background writer looks for a due progress write.
constexpr std::chrono::milliseconds kFlusherPoll{250};
// Attempts to find a free restore name when other programs keep taking the chosen one.
constexpr int kRestoreAttempts = 1000;

bool trashed(const HistoryRecord& r) { return r.TrashedAtMilli > 0; }

// Creates each missing folder from `base` down to `dir` with private permissions.
bool makePrivateDirs(const fs::path& base, const fs::path& dir) {
  // The base folder has to exist already, since create_directory makes one level at a time. For
  // base /t and dir /t/r1/0 the loop makes /t/r1, then /t/r1/0. A folder that was already there
  // keeps its permissions.
  std::error_code ec;
  fs::path cur = base;
  for (const auto& part : dir.lexically_relative(base)) {
    cur /= part;
    if (fs::create_directory(cur, ec)) {
      fs::permissions(cur, kPrivateDir, ec);
      (void)fsa::SyncDir(cur.parent_path());
    }
    if (ec) return false;
  }
  return true;
}

// Copies the records on one side of the trash split, newest first: by trash time for the trash, by
// update time for the rest.
std::vector<HistoryRecord> sortedCopies(const std::map<std::string, HistoryRecord, std::less<>>& m,
                                        bool wantTrashed) {
  std::vector<HistoryRecord> out;
  for (const auto& [id, r] : m) {
    if (trashed(r) == wantTrashed) out.push_back(r);
  }
  // The map iterates ids in byte order, so a stable sort keeps ties ordered by id.
  std::stable_sort(out.begin(), out.end(), [wantTrashed](const auto& a, const auto& b) {
    return wantTrashed ? a.TrashedAtMilli > b.TrashedAtMilli : a.UpdatedAtMilli > b.UpdatedAtMilli;
  });
  return out;
}

}  // namespace

// Turns a record id into a single folder name. Each decoded character outside ASCII letters,
// digits, - and _ becomes one underscore, so separators and dots cannot form a path: ../a gives
// ___a. An empty id gives item, because an empty segment would name the trash folder itself.
std::string sanitizeVaultSegment(std::string_view id) {
  std::string out;
  for (std::size_t pos = 0; pos < id.size();) {
    std::size_t len = 0;
    const char32_t c = common::DecodeRune(id, pos, len);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
    pos += len;
  }
  return out.empty() ? std::string("item") : out;
}

// The last component of a stored name: a record from an older or damaged file may carry a
// path, and a restore never leaves the item's own folder.
std::string restoreName(std::string_view name) {
  fs::path namePath = fsa::PathFromUTF8(name);
  // A trailing separator leaves filename() empty, so the loop steps up until a real component
  // appears: docs/a/ becomes docs/a and yields a. A bare root is its own parent and ends the loop;
  // the result is then empty and restoreFiles checks it.
  while (namePath.filename().empty() && namePath.has_parent_path() &&
         namePath.parent_path() != namePath) {
    namePath = namePath.parent_path();
  }
  return fsa::PathToUTF8(namePath.filename());
}

HistoryStore::HistoryStore(fs::path filePath, fs::path trashDir,
                           std::shared_ptr<const common::Clock> clock)
    : filePath_(std::move(filePath)), trashDir_(std::move(trashDir)), clock_(std::move(clock)) {}

// An empty configDir gives a store that lives in memory only: no file, no trash folder and no
// flusher thread.
std::shared_ptr<HistoryStore> HistoryStore::OpenHistoryStore(
    const fs::path& configDir, std::shared_ptr<const common::Clock> clock,
    PendingWrites pending, TrashDiskHook diskHook) {
  fs::path file;
  fs::path trash;
  if (!configDir.empty()) {
    file = configDir / kHistoryFileName;
    trash = configDir / kTrashFolderName;
    std::error_code ec;
    if (fs::create_directories(trash, ec)) fs::permissions(trash, kPrivateDir, ec);
  }
  std::shared_ptr<HistoryStore> store(new HistoryStore(file, trash, std::move(clock)));
  // The hook has to be in place before load, because the start-up purge in load already calls
  // touchDisk.
  store->diskHook_ = std::move(diskHook);
  store->load(true);
  if (!store->filePath_.empty() && pending == PendingWrites::kBackground) {
    // The thread holds a raw pointer, not a shared one; a shared one would keep the store alive
    // and its destructor would not run. The destructor joins the thread through Close, so the
    // pointer stays valid while the loop runs.
    store->flusher_ = std::thread([s = store.get()] { s->flusherLoop(); });
  }
  return store;
}

std::shared_ptr<HistoryStore> HistoryStore::OpenReadOnly(const fs::path& configDir) {
  std::shared_ptr<HistoryStore> store(
      new HistoryStore(configDir / kHistoryFileName, configDir / kTrashFolderName,
                       common::RealClock()));
  // Set before load. Loading without recovery leaves active records as they are, purges no trash
  // and writes nothing, and later persist calls fail with the read-only error.
  store->readOnly_ = true;
  store->load(false);
  return store;
}

HistoryStore::~HistoryStore() { Close(); }

// Reads the file into the map and publishes the lists. With recover set, transfers that were
// active when the file was written become interrupted, since nothing is running them now, and
// expired trash is purged.
void HistoryStore::load(bool recover) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    const std::int64_t now = clock_->NowMilli();
    if (!filePath_.empty()) {
      std::ifstream in(filePath_, std::ios::binary);
      std::ostringstream text;
      if (in) text << in.rdbuf();
      auto decoded = DecodeHistoryRecords(text.str());
      if (in && decoded) {
        for (auto& r : *decoded) {
          if (recover && Active(r.State)) {
            r.State = HistoryState::kInterrupted;
            r.ErrorMessage = std::string(kInterruptedAtStartup);
            r.UpdatedAtMilli = now;
            changed = true;
          }
          // The id is copied first because the record is moved in the same call. When the file
          // holds an id twice, the later record wins.
          std::string id = r.ID;
          records_.insert_or_assign(std::move(id), std::move(r));
        }
      }
    }
    publishLocked();
  }
  if (changed) {
    std::unique_lock lock(mu_);
    (void)persist(lock);
  }
  // Runs with mu_ released: the purge takes trashMu_ and then mu_ itself, and std::mutex cannot be
  // locked twice by one thread.
  if (recover) PurgeExpiredTrash(clock_->NowMilli(), kTrashRetention);
}

// ---- the file ------------------------------------------------------------------------------

HistoryStore::fileSnapshot HistoryStore::snapshotLocked() {
  publishLocked();
  fileSnapshot snap;
  snap.readOnly = readOnly_;
  snap.memoryOnly = filePath_.empty();
  if (snap.readOnly) return snap;
  // Cleared when the snapshot is taken, not after the write, so a save that arrives during the
  // write can set it again. A failed write sets it back in writeSnapshot.
  dirty_ = false;
  if (snap.memoryOnly) return snap;
  std::vector<const HistoryRecord*> all;
  all.reserve(records_.size());
  for (const auto& [id, r] : records_) all.push_back(&r);
  std::stable_sort(all.begin(), all.end(), [](const HistoryRecord* a, const HistoryRecord* b) {
    return a->UpdatedAtMilli > b->UpdatedAtMilli;
  });
  // Newest first, so the oldest records are the ones cut from the file. They stay in the map until
  // the store goes away.
  if (all.size() > kMaxHistoryRecordsWritten) all.resize(kMaxHistoryRecordsWritten);
  // The coalescing interval counts from the snapshot, whether or not its write succeeds, so a
  // failing disk is not retried by the flusher at each poll.
  lastWriteAt_ = clock_->Now();
  // Numbered under mu_, so a higher number means a later state of the map. writeSnapshot relies on
  // this once mu_ is released.
  snap.seq = ++snapshotSeq_;
  snap.text = EncodeHistoryRecords(all);
  return snap;
}

common::Status HistoryStore::writeSnapshot(const fileSnapshot& snap) {
  if (snap.readOnly) return common::Fail(std::string(kErrHistoryReadOnly));
  if (snap.memoryOnly) return common::Ok();
  common::Status written = common::Ok();
  {
    std::lock_guard fileLock(fileMu_);
    // Snapshots are numbered as they are taken; one that a newer write overtook is already
    // contained in what the file holds.
    if (snap.seq <= writtenSeq_) return common::Ok();
    written = fsa::WriteFileAtomic(filePath_, snap.text, fsa::kPrivateFileMode);
    if (written) writtenSeq_ = snap.seq;
  }
  if (!written) {
    std::lock_guard lock(mu_);
    dirty_ = true;  // the next save, Flush or the background writer tries again
  }
  return written;
}

// Expects the lock on mu_ to be held and returns with it released, so that the disk write does not
// block other saves. A caller that goes on using the map has to lock again, and iterators from
// before may be stale.
common::Status HistoryStore::persist(std::unique_lock<std::mutex>& lock) {
  const fileSnapshot snap = snapshotLocked();
  lock.unlock();
  return writeSnapshot(snap);
}

// Adds or replaces the record with this ID after filling in missing values. A dropped late save
// also returns Ok, so Ok does not prove that the record was stored.
common::Status HistoryStore::Save(HistoryRecord record) {
  std::unique_lock lock(mu_);
  const common::TimePoint now = clock_->Now();
  auto it = records_.find(record.ID);
  if (it != records_.end()) {
    // A finished record never becomes active again (a late progress save loses the race),
    // unless it was kept for resuming: the resumed transfer goes on in the same record.
    if (!Active(it->second.State) && Active(record.State) &&
        it->second.ResumableUntilMilli <= 0) {
      return common::Ok();
    }
    // A caller still saving a copy from before the trashing would otherwise take the record out of
    // the trash.
    if (record.TrashedAtMilli == 0 && it->second.TrashedAtMilli > 0) {
      record.TrashedAtMilli = it->second.TrashedAtMilli;
    }
  }
  // Zero means not set for both the update time and the total: the first becomes the current time,
  // the second the sum of the item sizes. Items of 100 and 50 bytes give a total of 150.
  if (record.UpdatedAtMilli == 0) record.UpdatedAtMilli = common::UnixMilli(now);
  std::int64_t sum = 0;
  for (auto& item : record.Items) {
    // Text items get one fixed name and no path, whatever the caller passed.
    if (item.Kind == ItemKind::kText) {
      item.Name = std::string(kSharedTextName);
      item.SavedPath.clear();
    }
    sum += item.SizeBytes;
  }
  if (record.TotalBytes == 0) record.TotalBytes = sum;

  // Progress within one active state may wait for the background writer; a new record, a new
  // state and every finished record go to disk at once.
  const bool progressOnly =
      it != records_.end() && Active(record.State) && it->second.State == record.State;
  if (it != records_.end()) {
    it->second = std::move(record);
  } else {
    std::string id = record.ID;
    records_.emplace(std::move(id), std::move(record));
  }
  // Once stopping_ is set the flusher no longer picks up pending work, so progress is then written
  // directly. If the interval since the last snapshot has passed, the save also writes at once.
  if (progressOnly && !stopping_ && !filePath_.empty() &&
      now - lastWriteAt_ < kHistoryCoalesceInterval) {
    publishLocked();
    // Only the change from clean to dirty needs a wake-up; after that the flusher is already
    // polling.
    if (!dirty_) {
      dirty_ = true;
      wake_.notify_one();
    }
    return common::Ok();
  }
  return persist(lock);
}

// Sleeps without a timeout while nothing is pending, then polls until the write is due. Due is
// judged by clock_, while the wait itself runs on real time. On stop it leaves without writing,
// and Close flushes what is left.
void HistoryStore::flusherLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!dirty_) {
      wake_.wait(lock, [this] { return stopping_ || dirty_; });
      continue;
    }
    wake_.wait_for(lock, kFlusherPoll, [this] { return stopping_; });
    if (stopping_) break;
    if (dirty_ && clock_->Now() - lastWriteAt_ >= kHistoryCoalesceInterval) {
      (void)persist(lock);
      // persist returned with the lock released, and the loop condition and both waits need it
      // held.
      lock.lock();
    }
  }
}

common::Status HistoryStore::Flush() {
  std::unique_lock lock(mu_);
  if (!dirty_) return common::Ok();
  return persist(lock);
}

void HistoryStore::Close() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so the flusher cannot miss it between testing its condition and going to
    // sleep. The lock must be let go before the join, because the flusher needs mu_ to leave its
    // loop.
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  (void)Flush();
}

// Takes just the shared pointer under the lock and copies the records after it. A published list
// is const and is replaced rather than edited, so the copy is consistent even while saves go on.
std::vector<HistoryRecord> HistoryStore::List() const {
  std::shared_ptr<const std::vector<HistoryRecord>> snapshot;
  {
    std::lock_guard lock(snapMu_);
    snapshot = listed_;
  }
  return *snapshot;
}

// Searches the published list of records outside the trash, so a trashed record gives nothing.
std::optional<HistoryRecord> HistoryStore::Find(std::string_view id) const {
  std::shared_ptr<const std::vector<HistoryRecord>> snapshot;
  {
    std::lock_guard lock(snapMu_);
    snapshot = listed_;
  }
  for (const HistoryRecord& r : *snapshot) {
    if (r.ID == id) return r;
  }
  return std::nullopt;
}

std::vector<HistoryRecord> HistoryStore::ListTrashed() const {
  std::shared_ptr<const std::vector<HistoryRecord>> snapshot;
  {
    std::lock_guard lock(snapMu_);
    snapshot = trashedList_;
  }
  return *snapshot;
}

// The caller holds mu_. Both lists are built before snapMu_ is taken, so readers wait only for two
// pointer swaps, and both are replaced together so that a record does not vanish from one before
// it appears in the other.
void HistoryStore::publishLocked() {
  auto listed = std::make_shared<const std::vector<HistoryRecord>>(sortedCopies(records_, false));
  auto trashedList =
      std::make_shared<const std::vector<HistoryRecord>>(sortedCopies(records_, true));
  std::lock_guard lock(snapMu_);
  listed_ = std::move(listed);
  trashedList_ = std::move(trashedList);
}

// ---- the trash: each operation plans under mu_, moves or removes files with mu_ let go, and
// commits what happened under mu_ again. Operations on the trash run one at a time (trashMu_),
// so that no two move the same files; saves and lists never wait for them.

fs::path HistoryStore::vaultDir(const HistoryRecord& record) const {
  return trashDir_ / sanitizeVaultSegment(record.ID);
}

void HistoryStore::touchDisk(const fs::path& path) const {
  if (diskHook_) diskHook_(path);
}

// Returns true when the record is in the trash afterwards, false when no record is left: the id
// was unknown, or nothing could be moved and the record was dropped.
common::Result<bool> HistoryStore::DeleteOrTrash(std::string_view id) {
  std::lock_guard trashLock(trashMu_);
  HistoryRecord plan;
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return false;
    if (Active(it->second.State)) return common::Fail(std::string(kErrTrashActive));
    if (trashed(it->second)) return true;
    plan = it->second;
  }

  // Outside the lock: the moves into the vault, recorded on the plan's copy.
  std::vector<bool> movedItems(plan.Items.size(), false);
  bool moved = false;
  // Files of an outbound record are the sender's own sources, so they stay where they are and only
  // the record goes.
  if (!plan.Outbound && !trashDir_.empty()) {
    for (std::size_t i = 0; i < plan.Items.size(); ++i) {
      HistoryItem& item = plan.Items[i];
      if (item.SavedPath.empty()) continue;
      const fs::path saved = fsa::PathFromUTF8(item.SavedPath);
      auto st = fsa::StatFollow(saved);
      if (!st || !st->has_value()) continue;
      // Each item gets a folder named after its index, so two items both called a.txt end up as
      // 0/a.txt and 1/a.txt.
      const fs::path vault = vaultDir(plan) / std::to_string(i);
      if (!makePrivateDirs(trashDir_, vault)) continue;
      const fs::path dest = vault / saved.filename();
      touchDisk(saved);
      std::error_code ec;
      fs::remove_all(dest, ec);
      auto done = fsa::MoveFileOrDir(saved, dest, fsa::MoveMode::kReplace);
      if (!done || *done != fsa::MoveOutcome::kMoved) continue;
      item.OriginalDir = fsa::PathToUTF8(saved.parent_path());
      item.TrashedPath = fsa::PathToUTF8(dest);
      item.SavedPath.clear();
      movedItems[i] = true;
      moved = true;
    }
  }

  std::unique_lock lock(mu_);
  // Looked up again because mu_ was free during the moves, and a save or removal may have changed
  // the map.
  auto it = records_.find(id);
  if (!moved) {
    if (it == records_.end()) return false;
    records_.erase(it);
    if (auto w = persist(lock); !w) return common::Fail(w.error());
    return false;
  }
  // The record may have been rewritten meanwhile; the files now lie in the vault either way.
  if (it == records_.end()) it = records_.emplace(plan.ID, plan).first;
  HistoryRecord& r = it->second;
  // Only the path fields of moved items are copied over, which keeps newer progress or state from
  // other saves. The second bound covers a rewrite that left fewer items.
  for (std::size_t i = 0; i < movedItems.size() && i < r.Items.size(); ++i) {
    if (!movedItems[i]) continue;
    r.Items[i].OriginalDir = plan.Items[i].OriginalDir;
    r.Items[i].TrashedPath = plan.Items[i].TrashedPath;
    r.Items[i].SavedPath.clear();
  }
  r.TrashedAtMilli = clock_->NowMilli();
  if (auto w = persist(lock); !w) return common::Fail(w.error());
  return true;
}

common::Status HistoryStore::MoveAllFinishedToTrash() {
  // Ids are collected first because DeleteOrTrash takes mu_ itself and changes the map. The first
  // failure ends the run; records trashed before it stay trashed.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : records_) {
      if (!Active(r.State) && r.TrashedAtMilli == 0) ids.push_back(id);
    }
  }
  for (const auto& id : ids) {
    if (auto r = DeleteOrTrash(id); !r) return common::Fail(r.error());
  }
  return common::Ok();
}

// Moves a record's trashed files out and updates the passed copy; the caller merges it into the
// map. One failed item does not stop the others, and the first error is the one returned.
common::Status HistoryStore::restoreFiles(HistoryRecord& record) const {
  common::Status failure = common::Ok();
  bool allOut = true;
  for (HistoryItem& item : record.Items) {
    if (item.TrashedPath.empty()) continue;
    const fs::path trashedPath = fsa::PathFromUTF8(item.TrashedPath);
    auto st = fsa::StatFollow(trashedPath);
    if (st && st->has_value()) {
      const fs::path folder = item.OriginalDir.empty() ? trashedPath.parent_path()
                                                       : fsa::PathFromUTF8(item.OriginalDir);
      touchDisk(trashedPath);
      std::error_code ec;
      fs::create_directories(folder, ec);
      std::string name = restoreName(item.Name);
      // A stored name that names no file of its own, or none this system can create, falls back
      // to the vault copy's name.
      if (!fsa::ValidateSingleName(name)) name = fsa::PathToUTF8(trashedPath.filename());
      common::Status moveError = common::Ok();
      bool placed = false;
      // Each round asks for a free name and moves without replacing. If another program takes that
      // name in between, the move reports something other than kMoved and the next round picks a
      // new name. A real error ends the loop at once.
      for (int attempt = 0; attempt < kRestoreAttempts && !placed; ++attempt) {
        auto dest = fsa::KeepBothPath(folder, name);
        if (!dest) {
          moveError = common::Fail(dest.error());
          break;
        }
        // Never over a name that another program took after the check.
        auto m = fsa::MoveFileOrDir(trashedPath, *dest, fsa::MoveMode::kNoReplace);
        if (!m) {
          moveError = common::Fail(m.error());
          break;
        }
        if (*m == fsa::MoveOutcome::kMoved) {
          item.SavedPath = fsa::PathToUTF8(*dest);
          placed = true;
        }
      }
      if (!placed) {
        // The file stays in the vault, and the record points at it there, so that neither the
        // vault removal below nor the start-up sweep deletes it.
        item.SavedPath = item.TrashedPath;
        allOut = false;
        // A Status is true while it holds no error, so this keeps the first failure only. When
        // moveError is still Ok, all attempts ran out, which is reported as no free name.
        if (failure) {
          failure = common::Fail(
              (moveError ? common::Error("no free name") : moveError.error())
                  .Wrap("restore " + name));
        }
      }
    }
    item.TrashedPath.clear();
    item.OriginalDir.clear();
  }
  // One file left behind keeps the whole vault folder, because that file's only copy lies in it.
  if (!trashDir_.empty() && allOut) {
    std::error_code ec;
    fs::remove_all(vaultDir(record), ec);
  }
  record.TrashedAtMilli = 0;
  return failure;
}

// Restores each trashed record that pick accepts. pick runs with mu_ held, so it must not call
// back into the store. No match counts as success.
common::Status HistoryStore::restoreWhere(const std::function<bool(const HistoryRecord&)>& pick) {
  std::lock_guard trashLock(trashMu_);
  std::vector<HistoryRecord> plan;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : records_) {
      if (trashed(r) && pick(r)) plan.push_back(r);
    }
  }
  if (plan.empty()) return common::Ok();
  common::Status moved = common::Ok();
  for (auto& r : plan) {
    auto s = restoreFiles(r);
    if (!s && moved) moved = s;
  }
  std::unique_lock lock(mu_);
  for (auto& done : plan) {
    auto it = records_.find(done.ID);
    if (it == records_.end()) {
      // The record was removed while its files were moving. They are back in place, so the record
      // returns with their new paths.
      records_.emplace(done.ID, std::move(done));
      continue;
    }
    HistoryRecord& r = it->second;
    for (std::size_t i = 0; i < r.Items.size() && i < done.Items.size(); ++i) {
      r.Items[i].SavedPath = done.Items[i].SavedPath;
      r.Items[i].TrashedPath.clear();
      r.Items[i].OriginalDir.clear();
    }
    r.TrashedAtMilli = 0;
  }
  // A failed history write is reported ahead of a failed move. The map already holds the restored
  // paths in both cases.
  if (auto w = persist(lock); !w) return w;
  return moved;
}

common::Status HistoryStore::Restore(std::string_view id) {
  return restoreWhere([id](const HistoryRecord& r) { return r.ID == id; });
}

common::Status HistoryStore::RestoreAll() {
  return restoreWhere([](const HistoryRecord&) { return true; });
}

// Drops the record and leaves its files alone. Unknown, active and trashed records are skipped
// with Ok; a trashed one has to go through Delete, which also removes its vault files.
common::Status HistoryStore::DeleteRecordOnly(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = records_.find(id);
  if (it == records_.end() || Active(it->second.State) || trashed(it->second)) return common::Ok();
  records_.erase(it);
  return persist(lock);
}

common::Status HistoryStore::ClearFinishedRecordsOnly() {
  std::unique_lock lock(mu_);
  // Removes finished records outside the trash without touching their files, and skips the disk
  // write when there were none.
  const auto removed = std::erase_if(records_, [](const auto& kv) {
    return !Active(kv.second.State) && kv.second.TrashedAtMilli == 0;
  });
  if (removed == 0) return common::Ok();
  return persist(lock);
}

void HistoryStore::purgeVault(const HistoryRecord& record) const {
  std::error_code ec;
  for (const auto& item : record.Items) {
    if (item.TrashedPath.empty()) continue;
    touchDisk(fsa::PathFromUTF8(item.TrashedPath));
    fs::remove_all(fsa::PathFromUTF8(item.TrashedPath), ec);
  }
  if (trashDir_.empty()) return;
  const fs::path vault = vaultDir(record);
  // A file whose restore failed lives on in the vault under this record; keep it.
  for (const auto& item : record.Items) {
    if (item.SavedPath.empty()) continue;
    const fs::path rel = fsa::PathFromUTF8(item.SavedPath).lexically_relative(vault);
    if (!rel.empty() && *rel.begin() != "..") return;
  }
  fs::remove_all(vault, ec);
}

common::Status HistoryStore::Delete(std::string_view id) {
  std::lock_guard trashLock(trashMu_);
  HistoryRecord plan;
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return common::Ok();
    if (Active(it->second.State)) return common::Fail(std::string(kErrDeleteActive));
    plan = it->second;
  }
  // Files go before the record. If the process dies in between, the record is still on disk and
  // can be deleted again; the other order would leave files that no record names.
  purgeVault(plan);
  std::unique_lock lock(mu_);
  records_.erase(plan.ID);
  return persist(lock);
}

// Collects the names of the top-level trash folders still in use, leaving out records about to go.
// Besides trashed records, this covers restored ones whose file stayed behind: trash/r1/0/a.txt as
// SavedPath keeps r1. The caller holds mu_.
std::set<std::string> HistoryStore::trashKeepLocked(const std::set<std::string>& leaving) const {
  std::set<std::string> keep;
  for (const auto& [id, r] : records_) {
    if (leaving.contains(id)) continue;
    if (trashed(r)) keep.insert(sanitizeVaultSegment(r.ID));
    for (const auto& item : r.Items) {
      if (item.SavedPath.empty()) continue;
      const fs::path rel = fsa::PathFromUTF8(item.SavedPath).lexically_relative(trashDir_);
      if (!rel.empty() && *rel.begin() != "..") keep.insert(fsa::PathToUTF8(*rel.begin()));
    }
  }
  return keep;
}

void HistoryStore::sweepTrash(const std::set<std::string>& keep) const {
  if (trashDir_.empty()) return;
  std::error_code ec;
  // Entries are gathered first and removed afterwards, because changing a directory while
  // iterating over it leaves open which entries the iterator still reports.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(trashDir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!keep.contains(fsa::PathToUTF8(it->path().filename()))) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) {
    touchDisk(p);
    fs::remove_all(p, ec);
  }
}

// Deletes the files, then the records, of the trashed and finished records that pick accepts.
// trashMu_ stays held, so no other trash operation can add a vault between planning keep and the
// sweep.
common::Status HistoryStore::purgeTrashWhere(
    const std::function<bool(const HistoryRecord&)>& pick) {
  std::lock_guard trashLock(trashMu_);
  std::vector<HistoryRecord> doomed;
  std::set<std::string> keep;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : records_) {
      if (trashed(r) && !Active(r.State) && pick(r)) doomed.push_back(r);
    }
    // What stays: whatever the records that remain still need.
    std::set<std::string> doomedIds;
    for (const auto& r : doomed) doomedIds.insert(r.ID);
    keep = trashKeepLocked(doomedIds);
  }
  std::size_t purged = 0;
  // The flag is tested between records, so a vault being removed is finished first. Interrupted
  // after 2 of 5 records, purged is 2 and the resize leaves just those two to be erased; the other
  // three keep record and files for a later purge.
  for (; purged < doomed.size() && !trashInterrupted_.load(); ++purged) purgeVault(doomed[purged]);
  const bool interrupted = purged < doomed.size();
  // The sweep is skipped on an interrupt because keep leaves out all the doomed records, and
  // sweeping would delete the vaults of those not yet reached.
  if (interrupted) {
    doomed.resize(purged);
  } else {
    // Also clears whatever lies in the trash that belongs to no record.
    sweepTrash(keep);
  }
  std::error_code ec;
  if (!trashDir_.empty() && fs::create_directories(trashDir_, ec)) {
    fs::permissions(trashDir_, kPrivateDir, ec);
  }
  common::Status committed = common::Ok();
  if (!doomed.empty()) {
    std::unique_lock lock(mu_);
    for (const auto& r : doomed) records_.erase(r.ID);
    committed = persist(lock);
  }
  // A failed write takes precedence; the interruption is reported only when the part that was done
  // has been stored.
  if (committed && interrupted) return common::Fail(std::string(kErrTrashWorkInterrupted));
  return committed;
}

// Takes no lock, so it can be called while a purge holds trashMu_. No method here resets the flag,
// so later purges with records to remove also stop before the first one.
void HistoryStore::InterruptTrashWork() { trashInterrupted_.store(true); }

common::Status HistoryStore::EmptyTrash() {
  return purgeTrashWhere([](const HistoryRecord&) { return true; });
}

void HistoryStore::PurgeExpiredTrash(std::int64_t nowMilli, std::chrono::milliseconds retention) {
  (void)purgeTrashWhere([&](const HistoryRecord& r) {
    const bool anyTrashed = std::any_of(r.Items.begin(), r.Items.end(),
                                        [](const HistoryItem& i) { return !i.TrashedPath.empty(); });
    // A record with no file in the vault has nothing to restore and goes at once, whatever its
    // age. The others go when their age reaches the retention, the exact millisecond included.
    return !anyTrashed || nowMilli - r.TrashedAtMilli >= retention.count();
  });
}

}  // namespace kestrava::quicktransfer
