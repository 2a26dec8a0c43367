// The platform-independent half of the folder lock: ownership moves and the probe.
#include "sysplatform/fsatomic/folder_lock.hpp"

#include <utility>

namespace kestrava::sysplatform::fsatomic {

// Gives the lock handle a single owner: moving transfers it and leaves the source empty, and
// destruction releases it.
FolderLock::~FolderLock() { Release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

// The current hold is released before the new one is taken over; the self-check keeps a self-move
// from dropping the lock.
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

// The probe's destructor lets go of a hold it obtained. A hold owned by the caller itself also
// reports true, and a free folder is briefly locked during the probe.
common::Result<bool> FolderLock::IsHeld(const std::filesystem::path& folder) {
  FolderLock probe;
  auto outcome = TryAcquire(folder, probe);
  if (!outcome) return std::unexpected(outcome.error());
  return *outcome == LockOutcome::kHeldElsewhere;
}

}  // namespace kestrava::sysplatform::fsatomic
