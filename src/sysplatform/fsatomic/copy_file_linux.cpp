// One-file copy with POSIX calls, flushed to the device before it counts as done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sysplatform/fsatomic/move_tree.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Copies one file in blocks of up to 1 MiB and reports success only after the destination has been
// flushed and closed. The source is left in place, so kMoved says no more than that the copy is
// complete. Failures while reading, writing or flushing go through one lambda that closes both
// descriptors and removes the partial destination. Error numbers are passed in as values because
// the cleanup calls can change errno.
common::Error sysError(const std::string& op, const std::filesystem::path& p, int err) {
  return common::Error(op + " " + p.string() + ": " + std::strerror(err));
}

}  // namespace

common::Result<MoveOutcome> CopySingleFile(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           MoveMode mode) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return common::Fail(sysError("open", source, errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return common::Fail(sysError("stat", source, err));
  }
  // O_EXCL makes the existence check and the creation one atomic step, so a file that appears just
  // before the open is still not overwritten. In the other mode O_TRUNC empties an existing file
  // at once.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                    (mode == MoveMode::kNoReplace ? O_EXCL : O_TRUNC);
  // The source's permission bits apply only when the file is created, less the umask; setuid,
  // setgid and sticky bits are masked off.
  int out = ::open(destination.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    // With kNoReplace an existing target is an ordinary outcome for the caller to handle, not an
    // error.
    if (err == EEXIST && mode == MoveMode::kNoReplace) return MoveOutcome::kTargetExists;
    return common::Fail(sysError("open", destination, err));
  }
  auto failCopy = [&](const std::string& op, const std::filesystem::path& p, int err) {
    ::close(out);
    ::unlink(destination.c_str());
    ::close(in);
    return common::Fail(sysError(op, p, err));
  };
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failCopy("read", source, errno);
    }
    if (n == 0) break;
    std::size_t done = 0;
    // write may accept fewer bytes than asked. With n = 1000 and a first write of 600, done
    // becomes 600 and the next call sends the remaining 400 from offset 600.
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return failCopy("write", destination, errno);
      }
      done += static_cast<std::size_t>(w);
    }
  }
  // Written data may still sit in the page cache, and delayed device errors can surface here,
  // while the partial file can still be removed.
  if (::fsync(out) != 0) return failCopy("sync", destination, errno);
  ::close(in);
  if (::close(out) != 0) return common::Fail(sysError("close", destination, errno));
  return MoveOutcome::kMoved;
}

}  // namespace kestrava::sysplatform::fsatomic
