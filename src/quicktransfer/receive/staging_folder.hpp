// The private folder a running receive stages its items in, held by an advisory lock while it
// lives (or while it is kept for resuming).
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"

namespace kestrava::quicktransfer {

// A ".kestrava-staging-<random>" folder inside a receive folder. It holds its folder lock for as
// long as it lives, so that a receiver sharing the receive folder (another configuration, or
// another process) can tell it from a crash's leftover; it is removed with all its content when
// it goes.
class StagingFolder {
 public:
  StagingFolder() = default;
  ~StagingFolder();
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Creates and locks a fresh staging folder, readable by the owner only.
  static common::Result<StagingFolder> Create(const std::filesystem::path& receiveDir);

  // Takes over a folder kept from an earlier attempt, with the lock that holds it.
  static StagingFolder Adopt(std::filesystem::path dir, sysplatform::fsatomic::FolderLock lock);

  const std::filesystem::path& Path() const { return dir_; }
  // Keeps the folder and its content: the caller gets the lock that holds it, and this object
  // no longer removes it.
  sysplatform::fsatomic::FolderLock Keep() &&;

 private:
  std::filesystem::path dir_;
  sysplatform::fsatomic::FolderLock lock_;
};

// Removes a folder whose lock the caller holds. Where the system lets a held lock file be
// deleted, all of it goes while the lock is held, so no one can take the folder over meanwhile;
// elsewhere the lock file goes once the lock is let go.
void RemoveHeldFolder(const std::filesystem::path& dir, sysplatform::fsatomic::FolderLock& lock);

}  // namespace kestrava::quicktransfer
