// The persistent history of transfers in both directions, and the trash that keeps removed
// received files in a private vault until they are restored, purged or expire.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/history/history_record.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::string_view kHistoryFileName = "quicktransfer-history.json";
inline constexpr std::string_view kTrashFolderName = "trash";
inline constexpr std::size_t kMaxHistoryRecordsWritten = 300;
inline constexpr std::chrono::milliseconds kTrashRetention{30LL * 24 * 60 * 60 * 1000};
// Progress of a running transfer reaches the file at most this often.
inline constexpr std::chrono::milliseconds kHistoryCoalesceInterval{1000};

inline constexpr std::string_view kErrTrashActive = "cannot move an active transfer record to trash";
inline constexpr std::string_view kErrDeleteActive = "cannot delete an active transfer record";
inline constexpr std::string_view kErrHistoryReadOnly = "history is open read-only";
inline constexpr std::string_view kErrTrashWorkInterrupted =
    "the trash was left as it is: the application is closing";
inline constexpr std::string_view kInterruptedAtStartup =
    "App closed before transfer finished. Send again with a new approval.";

// Who writes a progress update that a save left pending: a background thread once it is a
// second old, or only the next save, Flush or Close (for tests that move a manual clock).
enum class PendingWrites { kBackground, kOnNextSaveOnly };

// Called before each move or removal of a file that trash work makes, with its path; tests make
// the disk slow here.
using TrashDiskHook = std::function<void(const std::filesystem::path&)>;

class HistoryStore {
 public:
  // Opens (never fails) the store in `configDir`; an empty folder gives a store in memory only.
  static std::shared_ptr<HistoryStore> OpenHistoryStore(
      const std::filesystem::path& configDir,
      std::shared_ptr<const common::Clock> clock = common::RealClock(),
      PendingWrites pending = PendingWrites::kBackground, TrashDiskHook diskHook = nullptr);
  // The records of `configDir` as they stand, for reading while another process may own them:
  // nothing is recovered, purged or created, and every change is refused.
  static std::shared_ptr<HistoryStore> OpenReadOnly(const std::filesystem::path& configDir);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores a copy of the record. A finished record never becomes active again, and a rewrite
  // does not take a record out of the trash. Repeated saves of a record that stays in the same
  // active state (progress) are written at most once a second; everything else at once.
  common::Status Save(HistoryRecord record);
  // Copies of the records as of the last change, never waiting for a write in progress.
  std::vector<HistoryRecord> List() const;
  std::vector<HistoryRecord> ListTrashed() const;
  // A copy of one record of the list (not the trash), as List has it.
  std::optional<HistoryRecord> Find(std::string_view id) const;
  // Moves an inbound record's files into the vault (true), or forgets a record with nothing to
  // move, such as any outbound one (false).
  common::Result<bool> DeleteOrTrash(std::string_view id);
  common::Status MoveAllFinishedToTrash();
  common::Status Restore(std::string_view id);
  common::Status RestoreAll();
  common::Status DeleteRecordOnly(std::string_view id);
  common::Status ClearFinishedRecordsOnly();
  common::Status Delete(std::string_view id);
  common::Status EmptyTrash();
  void PurgeExpiredTrash(std::int64_t nowMilli, std::chrono::milliseconds retention);

  // Writes a pending progress update now.
  common::Status Flush();
  // Makes a running trash purge stop after the record it is at, committing the records it has
  // purged (each one whole), and every later purge in this store stop before its first: the
  // engine is closing and the rest waits for its next start. Such a purge fails with
  // kErrTrashWorkInterrupted.
  void InterruptTrashWork();
  // Flushes and stops the background writer; the store stays usable and writes at once after.
  void Close();

  const std::filesystem::path& FilePath() const { return filePath_; }
  const std::filesystem::path& TrashDir() const { return trashDir_; }

 private:
  HistoryStore(std::filesystem::path filePath, std::filesystem::path trashDir,
               std::shared_ptr<const common::Clock> clock);

  // One write of the file: the records as they were when it was taken, numbered in order.
  struct fileSnapshot {
    std::uint64_t seq = 0;
    std::string text;
    bool memoryOnly = false;
    bool readOnly = false;
  };

  void load(bool recover);
  // Makes the current records what List and ListTrashed return.
  void publishLocked();
  // Publishes and takes what the file is to hold now.
  fileSnapshot snapshotLocked();
  // Writes a snapshot through the one file writer, with mu_ let go; a snapshot older than the
  // last one written is skipped.
  common::Status writeSnapshot(const fileSnapshot& snap);
  // Takes a snapshot under `lock`, lets it go and writes.
  common::Status persist(std::unique_lock<std::mutex>& lock);
  // Trash operations on copies, with mu_ let go.
  common::Status restoreFiles(HistoryRecord& record) const;
  void purgeVault(const HistoryRecord& record) const;
  void sweepTrash(const std::set<std::string>& keep) const;
  // The trash entries that the records other than `leaving` still need.
  std::set<std::string> trashKeepLocked(const std::set<std::string>& leaving) const;
  common::Status restoreWhere(const std::function<bool(const HistoryRecord&)>& pick);
  common::Status purgeTrashWhere(const std::function<bool(const HistoryRecord&)>& pick);
  std::filesystem::path vaultDir(const HistoryRecord& record) const;
  void touchDisk(const std::filesystem::path& path) const;
  void flusherLoop();

  const std::filesystem::path filePath_;
  const std::filesystem::path trashDir_;
  const std::shared_ptr<const common::Clock> clock_;
  TrashDiskHook diskHook_;

  // Serialises the trash operations among themselves; held across their file work, never
  // taken by Save, List or Flush.
  std::mutex trashMu_;
  std::atomic<bool> trashInterrupted_{false};
  mutable std::mutex mu_;  // guards the records and the state below; never held across disk work
  std::condition_variable wake_;
  std::map<std::string, HistoryRecord, std::less<>> records_;
  bool dirty_ = false;
  bool stopping_ = false;
  bool readOnly_ = false;
  common::TimePoint lastWriteAt_{};
  std::uint64_t snapshotSeq_ = 0;
  std::thread flusher_;
  // The one file writer: held only while the file is written.
  std::mutex fileMu_;
  std::uint64_t writtenSeq_ = 0;  // guarded by fileMu_

  // What readers get: replaced whole at each change, so a reader holds snapMu_ only to copy a
  // pointer and never waits behind mu_, which file work holds.
  mutable std::mutex snapMu_;
  std::shared_ptr<const std::vector<HistoryRecord>> listed_ =
      std::make_shared<std::vector<HistoryRecord>>();
  std::shared_ptr<const std::vector<HistoryRecord>> trashedList_ =
      std::make_shared<std::vector<HistoryRecord>>();
};

// The vault folder name of a record id: ASCII letters, digits, "-" and "_" kept, every other
// character one "_", "item" when nothing is left.
std::string sanitizeVaultSegment(std::string_view id);
// The name a trashed item is restored under before keep-both naming: the stored name's last
// component.
std::string restoreName(std::string_view name);

}  // namespace kestrava::quicktransfer
