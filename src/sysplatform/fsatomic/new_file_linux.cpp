// NewFile with POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "sysplatform/fsatomic/new_file.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// A stream goes to the disk in windows of this size: the newest is being written out while the
// one before it is waited for and dropped from the page cache.
constexpr std::int64_t kWriteOutWindow = 8 * 1024 * 1024;

common::Error sysError(const char* op, const std::filesystem::path& p, int err) {
  return common::Error(std::string(op) + " " + p.string() + ": " + std::strerror(err));
}

}  // namespace

common::Result<NewFile> NewFile::Create(const std::filesystem::path& path,
                                        std::filesystem::perms mode) {
  const auto bits = static_cast<mode_t>(mode & std::filesystem::perms::all);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
  if (fd < 0) return common::Fail(sysError("create", path, errno));
  // The umask may have taken bits away that the caller asked for.
  if (::fchmod(fd, bits) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return common::Fail(sysError("chmod", path, err));
  }
  return NewFile(fd, path);
}

common::Result<NewFile> NewFile::Continue(const std::filesystem::path& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return common::Fail(sysError("open", path, errno));
  struct stat st {};
  const auto fail = [&](const char* op, int err) {
    ::close(fd);
    return common::Fail(sysError(op, path, err));
  };
  if (::fstat(fd, &st) != 0) return fail("stat", errno);
  if (!S_ISREG(st.st_mode) || st.st_size < size) return fail("continue", EINVAL);
  if (::ftruncate(fd, size) != 0) return fail("truncate", errno);
  if (::lseek(fd, size, SEEK_SET) < 0) return fail("seek", errno);
  return NewFile(fd, path, size);
}

common::Status NewFile::Write(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) return common::Fail("write " + path_.string() + ": file is closed");
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Fail(sysError("write", path_, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    written_ += n;
  }
  // Hints only: a file system without them keeps the bytes in the page cache as before.
  while (written_ - flushStarted_ >= kWriteOutWindow) {
    (void)::sync_file_range(fd, flushStarted_, kWriteOutWindow, SYNC_FILE_RANGE_WRITE);
    if (flushStarted_ >= kWriteOutWindow) {
      const std::int64_t previous = flushStarted_ - kWriteOutWindow;
      (void)::sync_file_range(
          fd, previous, kWriteOutWindow,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      (void)::posix_fadvise(fd, previous, kWriteOutWindow, POSIX_FADV_DONTNEED);
    }
    flushStarted_ += kWriteOutWindow;
  }
  return common::Ok();
}

common::Status NewFile::Close() {
  if (!IsOpen()) return common::Ok();
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  if (::close(fd) != 0) return common::Fail(sysError("close", path_, errno));
  return common::Ok();
}

}  // namespace kestrava::sysplatform::fsatomic
