// Per-user folders on Windows: the roaming application-data known folder and the profile's
// Downloads. Permission bits have no meaning here; the folders inherit the profile's ACLs.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/dirs.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

common::Result<fs::path> knownFolder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    if (raw != nullptr) CoTaskMemFree(raw);
    return common::Fail(std::string(what) + " folder not found");
  }
  fs::path p(raw);
  CoTaskMemFree(raw);
  return p;
}

common::Result<fs::path> ensure(common::Result<fs::path> base, std::string_view tail1,
                                std::string_view tail2) {
  if (!base) return base;
  fs::path dir = *base / PathFromUTF8(tail1);
  if (!tail2.empty()) dir /= PathFromUTF8(tail2);
  if (auto st = MakeDirAll(dir, fs::perms::owner_all); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace

common::Status MakeDirAll(const fs::path& dir, fs::perms /*mode*/) {
  if (dir.empty()) return common::Fail("mkdir: empty path");
  // One component at a time, so that a file in the way is named exactly as on other systems.
  fs::path current;
  for (const fs::path& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    current /= part;
    if (!current.has_relative_path()) continue;  // "C:\" or "\\server\share\"
    const DWORD attrs = GetFileAttributesW(current.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return common::Fail("mkdir " + PathToUTF8(current) + ": not a directory");
      }
      continue;
    }
    if (!CreateDirectoryW(current.c_str(), nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_ALREADY_EXISTS) continue;  // made by someone else meanwhile
      return common::Fail("mkdir " + PathToUTF8(current) + ": error " + std::to_string(err));
    }
  }
  return common::Ok();
}

common::Result<fs::path> AppConfigDir(std::string_view appFolder) {
  return ensure(knownFolder(FOLDERID_RoamingAppData, "application data"), appFolder, "");
}

common::Result<fs::path> DefaultReceiveDir(std::string_view appFolder) {
  return ensure(knownFolder(FOLDERID_Profile, "user profile"), "Downloads", appFolder);
}

}  // namespace kestrava::sysplatform::fsatomic
