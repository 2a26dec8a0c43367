// Path examination with lstat/stat.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Examines a path with stat or lstat and turns the mode bits into a FileStat type. The two public
// functions differ only in the follow flag, so a dangling link is a kSymlink to StatNoFollow and
// an empty optional to StatFollow.
common::Result<std::optional<FileStat>> statWith(const std::filesystem::path& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    int err = errno;
    // ENOTDIR means a parent in the path is a file, so nothing can exist below it; that counts as
    // absent, not as a failure.
    if (err == ENOENT || err == ENOTDIR) return std::optional<FileStat>{};
    return common::Fail(std::string(follow ? "stat " : "lstat ") + path.string() + ": " +
                        std::strerror(err));
  }
  FileStat out;
  if (S_ISREG(st.st_mode)) {
    out.type = FileStat::Type::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    out.type = FileStat::Type::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    // Reached only through lstat, since stat reports the link's target.
    out.type = FileStat::Type::kSymlink;
  } else {
    out.type = FileStat::Type::kOther;
  }
  out.sizeBytes = static_cast<std::int64_t>(st.st_size);
  // Nanoseconds are cut, not rounded, to milliseconds: 3 s and 1999999 ns give 3001.
  out.modifiedAtMilli = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  return out;
}

}  // namespace

common::Result<std::optional<FileStat>> StatNoFollow(const std::filesystem::path& path) {
  return statWith(path, false);
}

common::Result<std::optional<FileStat>> StatFollow(const std::filesystem::path& path) {
  return statWith(path, true);
}

// Linux paths are plain bytes, so both directions pass them through without conversion or
// validation.
std::string PathToUTF8(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path PathFromUTF8(std::string_view text) { return std::filesystem::path(text); }

}  // namespace kestrava::sysplatform::fsatomic
