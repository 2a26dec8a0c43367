// The folder lock with flock(2) on a lock file: the lock belongs to the open file description, so
// a second open in the same process is refused as well as another process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"

namespace kestrava::sysplatform::fsatomic {

common::Result<LockOutcome> FolderLock::TryAcquire(const std::filesystem::path& folder,
                                                   FolderLock& lock) {
  lock.Release();
  const std::filesystem::path file = folder / kFolderLockFileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return common::Fail("open " + PathToUTF8(file) + ": " + std::strerror(errno));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockOutcome::kHeldElsewhere;
    return common::Fail("lock " + PathToUTF8(file) + ": " + std::strerror(err));
  }
  lock.handle_ = fd;
  return LockOutcome::kAcquired;
}

void FolderLock::Release() {
  if (handle_ == kNone) return;
  // Closing the descriptor drops the lock; the file stays for the next holder.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace kestrava::sysplatform::fsatomic
