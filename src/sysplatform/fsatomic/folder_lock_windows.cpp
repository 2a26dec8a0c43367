// The folder lock with LockFileEx on a lock file: an exclusive byte-range lock on its first byte,
// refused at once (LOCKFILE_FAIL_IMMEDIATELY) to a second handle in this or another process, and
// dropped by the system when the handle closes or the process ends.
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"

namespace kestrava::sysplatform::fsatomic {

common::Result<LockOutcome> FolderLock::TryAcquire(const std::filesystem::path& folder,
                                                   FolderLock& lock) {
  lock.Release();
  const std::filesystem::path file = folder / kFolderLockFileName;
  // Shared opening: the lock, not the sharing mode, decides who holds the folder, so a probe can
  // open the file while an engine holds it.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return common::Fail("open " + PathToUTF8(file) + ": error " + std::to_string(GetLastError()));
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return LockOutcome::kHeldElsewhere;
    return common::Fail("lock " + PathToUTF8(file) + ": error " + std::to_string(err));
  }
  lock.handle_ = reinterpret_cast<std::intptr_t>(h);
  return LockOutcome::kAcquired;
}

void FolderLock::Release() {
  if (handle_ == kNone) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  (void)UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  handle_ = kNone;
}

}  // namespace kestrava::sysplatform::fsatomic
