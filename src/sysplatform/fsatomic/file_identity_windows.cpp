// File identity from the handle's file information and its basic information (change time).
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/file_identity.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// FILETIME and LARGE_INTEGER times count 100 ns ticks since 1601-01-01.
constexpr std::int64_t kEpochDeltaTicks = 116444736000000000LL;

// Shifts the 1601-based tick count to the Unix epoch, then scales it by 100 ns per tick: one tick
// past the epoch gives 100, and earlier times come out negative.
std::int64_t nanos(std::int64_t ticks) { return (ticks - kEpochDeltaTicks) * 100; }

}  // namespace

common::Result<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  const auto fail = [&path](DWORD err) {
    return common::Fail("stat " + PathToUTF8(path) + ": error " + std::to_string(err));
  };
  // Asking only for attributes and sharing everything lets this open succeed beside readers and
  // writers. Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, so the handle is the
  // target's.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // The second query runs only if the first succeeded, so the last error read below belongs to the
  // call that failed. The change time is available only from FILE_BASIC_INFO.
  const bool ok = GetFileInformationByHandle(h, &info) &&
                  GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  // Read before CloseHandle, which could replace it.
  const DWORD err = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return fail(err);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return common::Fail("stat " + PathToUTF8(path) + ": not a file");
  }
  FileIdentity out;
  out.device = info.dwVolumeSerialNumber;
  // Joins two 32-bit halves; the high one is widened first so the shift keeps its bits. High 1 and
  // low 2 give 4294967298.
  out.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.sizeBytes = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modifiedNs = nanos(basic.LastWriteTime.QuadPart);
  out.changedNs = nanos(basic.ChangeTime.QuadPart);
  return out;
}

}  // namespace kestrava::sysplatform::fsatomic
