// The private folder a running receive stages its items in, held by an advisory lock while it
// lives, and the clean-up of the ones that a receiver which ended abruptly left behind.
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

  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  sysplatform::fsatomic::FolderLock lock_;
};

// Removes every staging folder in `receiveDir` that no live receiver holds: what a receiver
// killed mid-transfer (power loss, kill -9) left, with up to the whole partial item in it.
void RemoveLeftoverStaging(const std::filesystem::path& receiveDir);

}  // namespace kestrava::quicktransfer
