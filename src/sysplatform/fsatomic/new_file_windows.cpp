// NewFile with Win32 handles. Windows keeps no POSIX permission bits, so `mode` is not applied;
// the new file inherits the folder's access rules.
#include <windows.h>

#include <string>
#include <utility>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/new_file.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Creates or reopens a file through Win32 calls and writes to it without a buffer of its own.
// Create and Continue store the HANDLE as an integer in the object, and Write and Close convert it
// back. The system's file pointer holds the write position; the class's byte counters are not
// advanced here. Failures become texts with the operation, the path and the Win32 error number.
common::Error winError(const char* op, const std::filesystem::path& p, DWORD err) {
  return common::Error(std::string(op) + " " + PathToUTF8(p) + ": error " + std::to_string(err));
}

// INVALID_HANDLE_VALUE converts to -1, the value of kClosed, so an open file never looks closed.
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

common::Result<NewFile> NewFile::Create(const std::filesystem::path& path,
                                        std::filesystem::perms) {
  // CREATE_NEW makes the existence check and the creation one step. Share mode 0 keeps others from
  // opening the file until it is closed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return common::Fail(winError("create", path, GetLastError()));
  return NewFile(reinterpret_cast<std::intptr_t>(h), path);
}

common::Result<NewFile> NewFile::Continue(const std::filesystem::path& path, std::int64_t size) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the attribute check below can refuse it;
  // without the flag the link's target would be opened and cut.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                             FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return common::Fail(winError("open", path, GetLastError()));
  // The error code arrives as an argument, so it is read before CloseHandle can overwrite it.
  const auto fail = [&](const char* op, DWORD err) {
    CloseHandle(h);
    return common::Fail(winError(op, path, err));
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail("stat", GetLastError());
  // The cast must precede the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // low 0 give 4294967296.
  const std::int64_t have =
      (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      have < size) {
    return fail("continue", ERROR_INVALID_PARAMETER);
  }
  LARGE_INTEGER at{};
  at.QuadPart = size;
  // SetEndOfFile cuts at the current pointer, so the seek comes first. With size 100, a 150-byte
  // file loses 50 bytes and the next write starts at 100.
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return fail("truncate", GetLastError());
  }
  return NewFile(reinterpret_cast<std::intptr_t>(h), path, size);
}

common::Status NewFile::Write(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) return common::Fail("write " + PathToUTF8(path_) + ": file is closed");
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large spans go in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    if (!WriteFile(asHandle(handle_), bytes.data(), want, &done, nullptr)) {
      return common::Fail(winError("write", path_, GetLastError()));
    }
    bytes = bytes.subspan(done);
  }
  return common::Ok();
}

common::Status NewFile::Close() {
  if (!IsOpen()) return common::Ok();
  // The handle is marked closed before the result is known, so a failed close is not repeated by
  // the destructor.
  if (!CloseHandle(asHandle(std::exchange(handle_, kClosed)))) {
    return common::Fail(winError("close", path_, GetLastError()));
  }
  return common::Ok();
}

}  // namespace kestrava::sysplatform::fsatomic
