// Per-user folders on Linux, following the XDG base-directory convention.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sysplatform/fsatomic/dirs.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

// An empty $HOME counts as unset and falls through to the user database.
common::Result<fs::path> homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  // No $HOME (a service account, a stripped environment): ask the user database.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, which only the null result reveals. The
  // strings in pw point into buf, so the path is built from them before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return fs::path(result->pw_dir);
  }
  return common::Fail("home directory not found");
}

// A relative $XDG_CONFIG_HOME is refused rather than resolved, since it would name a different
// folder for each working directory. Unset or empty means ".config" under homeDir.
common::Result<fs::path> userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    fs::path p(xdg);
    if (!p.is_absolute()) return common::Fail("path in $XDG_CONFIG_HOME is relative");
    return p;
  }
  auto home = homeDir();
  if (!home) return std::unexpected(home.error());
  return *home / ".config";
}

// Takes the base as a Result so callers can pass a lookup straight in; a failed lookup comes back
// unchanged and nothing is created.
common::Result<fs::path> ensure(common::Result<fs::path> base, std::string_view tail1,
                                std::string_view tail2, fs::perms mode) {
  if (!base) return base;
  fs::path dir = *base / std::string(tail1);
  // Appending an empty path would leave a trailing separator, so an empty second part is skipped.
  if (!tail2.empty()) dir /= std::string(tail2);
  if (auto st = MakeDirAll(dir, mode); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace

// Walks the path from the top, creating what is missing: for "/home/u/.config/app" it looks at
// "/", "/home", "/home/u" and so on. Folders made before a failure stay. The mode applies to each
// folder created here, less the umask.
common::Status MakeDirAll(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) return common::Fail("mkdir: empty path");
  fs::path current;
  for (const fs::path& part : dir.lexically_normal()) {
    // A trailing slash leaves an empty last element after normalising.
    if (part.empty()) continue;
    current /= part;
    struct stat st {};
    // stat follows links, so a link to a folder passes as a folder.
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return common::Fail("mkdir " + current.string() + ": not a directory");
      }
      continue;
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return common::Fail("mkdir " + current.string() + ": " + std::strerror(errno));
    }
  }
  return common::Ok();
}

common::Result<fs::path> AppConfigDir(std::string_view appFolder) {
  return ensure(userConfigDir(), appFolder, "", fs::perms::owner_all);
}

common::Result<fs::path> DefaultReceiveDir(std::string_view appFolder) {
  return ensure(homeDir(), "Downloads", appFolder,
                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace kestrava::sysplatform::fsatomic
