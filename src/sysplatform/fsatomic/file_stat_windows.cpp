// Path examination with GetFileAttributesExW; reparse points (links, junctions) are links here.
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// FILETIME counts 100 ns ticks since 1601-01-01.
constexpr std::int64_t kEpochDeltaTicks = 116444736000000000LL;

// Errors that mean absence rather than failure. A name the system rejects as malformed cannot
// belong to an existing file, so it counts as absent too.
bool notFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME;
}

FileStat fromAttributes(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  FileStat out;
  // Tested before the directory bit because a junction or folder link carries both, and would
  // otherwise pass as a real folder.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    out.type = FileStat::Type::kSymlink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.type = FileStat::Type::kDirectory;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    out.type = FileStat::Type::kOther;
  } else {
    out.type = FileStat::Type::kRegular;
  }
  // The high half is widened before the shift: high 1 and low 0 give 4294967296 bytes. The low
  // half is unsigned, so it adds no sign bits.
  out.sizeBytes = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::int64_t ticks =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // A millisecond holds 10000 ticks of 100 ns, so 25000 ticks past the epoch become 2 ms.
  out.modifiedAtMilli = (ticks - kEpochDeltaTicks) / 10000;
  return out;
}

}  // namespace

common::Result<std::optional<FileStat>> StatNoFollow(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // This call does not resolve a final link, so the attributes and size are the link's own.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = GetLastError();
    if (notFound(err)) return std::optional<FileStat>{};
    return common::Fail("stat " + PathToUTF8(path) + ": error " + std::to_string(err));
  }
  return fromAttributes(data);
}

// FILE_FLAG_BACKUP_SEMANTICS is required for CreateFileW to open a folder; without it only files
// could be examined. A link whose target is gone gives an empty optional.
common::Result<std::optional<FileStat>> StatFollow(const std::filesystem::path& path) {
  // Opening the path resolves every link on the way; the handle's information is the target's.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (notFound(err)) return std::optional<FileStat>{};
    return common::Fail("stat " + PathToUTF8(path) + ": error " + std::to_string(err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  // Taken before CloseHandle can change it, and meaningful only when the query failed.
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return common::Fail("stat " + PathToUTF8(path) + ": error " + std::to_string(err));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The handle is already past the links, yet a target can still carry a reparse tag of its own.
  // Clearing the bit keeps fromAttributes from calling it a link.
  data.dwFileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
  data.ftLastWriteTime = info.ftLastWriteTime;
  data.nFileSizeHigh = info.nFileSizeHigh;
  data.nFileSizeLow = info.nFileSizeLow;
  return fromAttributes(data);
}

// Goes through u8string because path.string() would convert to the process's narrow code page,
// which may lack some characters.
std::string PathToUTF8(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// The char8_t string tells path that the bytes are UTF-8; plain char would be read in the narrow
// code page.
std::filesystem::path PathFromUTF8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace kestrava::sysplatform::fsatomic
