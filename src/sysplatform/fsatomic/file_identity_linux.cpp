// File identity from stat(2).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/fsatomic/file_identity.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Builds a FileIdentity from a single stat call, so its fields describe the same moment. Times
// become one nanosecond count, for example 2 s and 5 ns give 2000000005; the seconds are widened
// to 64 bits before the multiplication.
std::int64_t nanos(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

common::Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return common::Fail("stat " + PathToUTF8(path) + ": " + std::strerror(errno));
  }
  // Links were already followed, so this judges the target: a link to a regular file passes, while
  // folders, devices and pipes are refused. A missing file is an error too, unlike in StatFollow.
  if (!S_ISREG(st.st_mode)) return common::Fail("stat " + PathToUTF8(path) + ": not a file");
  FileIdentity out;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.fileId = static_cast<std::uint64_t>(st.st_ino);
  out.sizeBytes = static_cast<std::int64_t>(st.st_size);
  out.modifiedNs = nanos(st.st_mtim);
  out.changedNs = nanos(st.st_ctim);
  return out;
}

}  // namespace kestrava::sysplatform::fsatomic
