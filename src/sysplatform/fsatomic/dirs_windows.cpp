// Per-user folders on Windows: the roaming application-data known folder and the profile's
// Downloads. Permission bits have no meaning here; the folders inherit the profile's ACLs.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <system_error>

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
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return common::Fail("mkdir " + PathToUTF8(dir) + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) return common::Fail("mkdir " + PathToUTF8(dir) + ": not a directory");
  return common::Ok();
}

common::Result<fs::path> AppConfigDir(std::string_view appFolder) {
  return ensure(knownFolder(FOLDERID_RoamingAppData, "application data"), appFolder, "");
}

common::Result<fs::path> DefaultReceiveDir(std::string_view appFolder) {
  return ensure(knownFolder(FOLDERID_Profile, "user profile"), "Downloads", appFolder);
}

}  // namespace kestrava::sysplatform::fsatomic
