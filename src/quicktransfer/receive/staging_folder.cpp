// Staging folders: created locked, removed on every way out, and leftovers told from live ones
// by their lock.
#include "quicktransfer/receive/staging_folder.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "common/random.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsatomic = sysplatform::fsatomic;

// Tries a few fresh names: a clean-up in another receiver may take a folder's lock in the moment
// between its creation and its creator's lock, and then removes it.
constexpr int kCreateAttempts = 3;

// Removes a folder whose lock this process holds. Where the system lets a held lock file be
// deleted, all of it goes while the lock is held, so no one can take the folder over meanwhile;
// elsewhere the lock file goes once the lock is let go.
void removeLocked(const fs::path& dir, fsatomic::FolderLock& lock) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  lock.Release();
  if (ec) fs::remove_all(dir, ec);
}

}  // namespace

StagingFolder::~StagingFolder() {
  if (dir_.empty()) return;
  removeLocked(dir_, lock_);
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), lock_(std::move(other.lock_)) {}

common::Result<StagingFolder> StagingFolder::Create(const fs::path& receiveDir) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    auto suffix = common::RandomHex(8);
    if (!suffix) return common::Fail(suffix.error());
    const fs::path dir = receiveDir / fsatomic::PathFromUTF8(std::string(kStagingPrefix) + *suffix);
    std::error_code ec;
    if (!fs::create_directory(dir, ec) || ec) {
      return common::Fail("create " + fsatomic::PathToUTF8(dir) + ": " +
                          (ec ? ec.message() : std::string("already exists")));
    }
    StagingFolder staging;
    auto locked = fsatomic::FolderLock::TryAcquire(dir, staging.lock_);
    if (locked && *locked == fsatomic::LockOutcome::kAcquired) {
      staging.dir_ = dir;  // from here on its destructor removes it
      fs::permissions(dir, fs::perms::owner_all, ec);
      if (ec) return common::Fail("set up " + fsatomic::PathToUTF8(dir) + ": " + ec.message());
      return staging;
    }
    // Held by a clean-up beside us, which removes it; gone already; or unlockable, then the
    // empty folder goes here. Either way another name is tried.
    if (!locked) fs::remove(dir, ec);
  }
  return common::Fail("create staging folder in " + fsatomic::PathToUTF8(receiveDir) +
                      ": no fresh folder could be held");
}

void RemoveLeftoverStaging(const fs::path& receiveDir) {
  std::error_code ec;
  fs::directory_iterator it(receiveDir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = fsatomic::PathToUTF8(entry.path().filename());
    if (!name.starts_with(kStagingPrefix)) continue;
    std::error_code typeEc;
    if (entry.is_symlink(typeEc) || !entry.is_directory(typeEc)) continue;
    fsatomic::FolderLock lock;
    auto outcome = fsatomic::FolderLock::TryAcquire(entry.path(), lock);
    // A held folder belongs to a live receive; one that cannot be checked is left alone too.
    if (!outcome || *outcome != fsatomic::LockOutcome::kAcquired) continue;
    removeLocked(entry.path(), lock);
  }
}

}  // namespace kestrava::quicktransfer
