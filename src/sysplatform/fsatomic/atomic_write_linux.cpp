// Atomic state-file writes with POSIX calls (fsync of the file and of its folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/fsatomic/atomic_write.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {
common::Error sysError(const std::string& op, const std::filesystem::path& p, int err) {
  return common::Error(op + " " + p.string() + ": " + std::strerror(err));
}
}  // namespace

common::Status SyncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::Fail(sysError("open", dir, errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return common::Fail(sysError("sync", dir, err));
  return common::Ok();
}

common::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms mode) {
  // A sibling stays on the target's filesystem, which rename requires.
  const std::filesystem::path tmp = path.string() + ".tmp";
  // O_TRUNC discards what an interrupted earlier write left under this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return common::Fail(sysError("open", tmp, errno));
  // An earlier temporary file may have been created with other bits.
  ::fchmod(fd, static_cast<mode_t>(mode));
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 4 of 10 go through, the next call sends the
  // remaining 6. Empty content skips the loop and produces an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return common::Fail(sysError("write", tmp, err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name
  // pointing at incomplete content.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return common::Fail(sysError("sync", tmp, err));
  }
  if (::close(fd) != 0) return common::Fail(sysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return common::Fail(sysError("rename", tmp, errno));
  }
  // A bare file name has an empty parent, which open would refuse, so the current folder is
  // synced. If this last step fails, the caller gets an error although the new content is already
  // in place.
  auto parent = path.parent_path();
  return SyncDir(parent.empty() ? std::filesystem::path(".") : parent);
}

}  // namespace kestrava::sysplatform::fsatomic
