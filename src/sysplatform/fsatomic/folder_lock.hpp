// An exclusive, advisory hold on a folder through a lock file inside it, released when the holder
// closes it or its process ends (the system drops the lock, so a crash leaves no stale hold).
#pragma once

#include <filesystem>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

inline constexpr std::string_view kFolderLockFileName = ".kestrava.lock";

enum class LockOutcome { kAcquired, kHeldElsewhere };

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the hold without waiting. Another holder, in this process or another, gives
  // kHeldElsewhere and leaves `lock` empty; failures to open the lock file are errors.
  static common::Result<LockOutcome> TryAcquire(const std::filesystem::path& folder,
                                                FolderLock& lock);
  // Whether someone holds the folder now (by taking the hold and letting it go at once).
  static common::Result<bool> IsHeld(const std::filesystem::path& folder);

  bool Held() const { return handle_ != kNone; }
  void Release();

 private:
  // A file descriptor on Linux, a HANDLE's bits on Windows.
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

}  // namespace kestrava::sysplatform::fsatomic
