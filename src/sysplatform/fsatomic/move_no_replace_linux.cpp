// No-replace rename with renameat2(RENAME_NOREPLACE), called through syscall where the C library
// lacks the wrapper; file systems without the flag fall back to forms that are still atomic.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/fsatomic/move_no_replace.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace kestrava::sysplatform::fsatomic {
namespace {

common::Error moveError(const std::filesystem::path& from, const std::filesystem::path& to,
                        int err) {
  return common::Error("rename " + from.string() + " " + to.string() + ": " + std::strerror(err));
}

int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Without the flag: a file is hard-linked to the target (link refuses an existing name) and then
// unlinked from its old name; a folder first claims the target as an empty folder (mkdir refuses
// an existing name) and is then renamed over that empty folder, which POSIX rename allows only
// while it is still empty.
common::Result<MoveOutcome> fallbackMove(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return common::Fail(moveError(from, to, errno));
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) {
      if (errno == EEXIST) return MoveOutcome::kTargetExists;
      return common::Fail(moveError(from, to, errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      ::rmdir(to.c_str());
      if (err == EXDEV) return MoveOutcome::kCrossVolume;
      if (err == ENOTEMPTY || err == EEXIST || err == ENOTDIR) return MoveOutcome::kTargetExists;
      return common::Fail(moveError(from, to, err));
    }
    return MoveOutcome::kMoved;
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return MoveOutcome::kTargetExists;
    if (errno == EXDEV) return MoveOutcome::kCrossVolume;
    return common::Fail(moveError(from, to, errno));
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return common::Fail(moveError(from, to, err));
  }
  return MoveOutcome::kMoved;
}

}  // namespace

common::Result<MoveOutcome> MoveNoReplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (renameNoReplace(from.c_str(), to.c_str()) == 0) return MoveOutcome::kMoved;
  int err = errno;
  if (err == EEXIST) return MoveOutcome::kTargetExists;
  if (err == EXDEV) return MoveOutcome::kCrossVolume;
  if (err == ENOSYS || err == EINVAL) return fallbackMove(from, to);
  return common::Fail(moveError(from, to, err));
}

}  // namespace kestrava::sysplatform::fsatomic
