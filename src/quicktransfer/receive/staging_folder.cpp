// Staging folders: created locked, and removed on every way out unless kept for resuming.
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

}  // namespace

StagingFolder::~StagingFolder() {
  if (dir_.empty()) return;
  RemoveHeldFolder(dir_, lock_);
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

void RemoveHeldFolder(const fs::path& dir, fsatomic::FolderLock& lock) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  lock.Release();
  if (ec) fs::remove_all(dir, ec);
}

StagingFolder StagingFolder::Adopt(fs::path dir, fsatomic::FolderLock lock) {
  StagingFolder staging;
  staging.dir_ = std::move(dir);
  staging.lock_ = std::move(lock);
  return staging;
}

fsatomic::FolderLock StagingFolder::Keep() && {
  dir_.clear();
  return std::move(lock_);
}

}  // namespace kestrava::quicktransfer
