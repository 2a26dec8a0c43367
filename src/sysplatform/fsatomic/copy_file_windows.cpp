// One-file copy with Win32 handles, flushed with FlushFileBuffers before it counts as done.
#include <windows.h>

#include <string>
#include <vector>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/move_tree.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Copies one file in blocks of up to 1 MiB and reports success only after the destination has been
// flushed and its handle closed. The source is left in place, so kMoved says no more than that the
// copy is complete. Failures while reading, writing or flushing share one lambda that closes the
// handles and deletes the partial destination. The error code is a parameter, taken before any
// cleanup call can replace the thread's last error.
common::Error winError(const std::string& op, const std::filesystem::path& p, DWORD err) {
  return common::Error(op + " " + PathToUTF8(p) + ": error " + std::to_string(err));
}

}  // namespace

common::Result<MoveOutcome> CopySingleFile(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           MoveMode mode) {
  // Sharing only reads keeps other processes from opening the source for writing during the copy,
  // and the open fails if one already has it open that way.
  HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return common::Fail(winError("open", source, GetLastError()));
  // CREATE_NEW checks and creates in one step, so no separate existence test can be outrun;
  // CREATE_ALWAYS empties an existing file.
  const DWORD disposition = mode == MoveMode::kNoReplace ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE out = CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // Saved before CloseHandle, since the choice between kTargetExists and an error depends on it.
    DWORD err = GetLastError();
    CloseHandle(in);
    if (mode == MoveMode::kNoReplace && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)) {
      return MoveOutcome::kTargetExists;
    }
    return common::Fail(winError("open", destination, err));
  }
  auto failCopy = [&](const std::string& op, const std::filesystem::path& p, DWORD err) {
    // The destination was opened without delete sharing, so its handle has to be closed before
    // DeleteFileW can succeed.
    CloseHandle(out);
    DeleteFileW(destination.c_str());
    CloseHandle(in);
    return common::Fail(winError(op, p, err));
  };
  std::vector<char> buf(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      return failCopy("read", source, GetLastError());
    }
    // A successful read of zero bytes marks the end of the file; an empty source gets here on the
    // first pass and yields an empty destination.
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buf.data(), got, &put, nullptr) || put != got) {
      return failCopy("write", destination, GetLastError());
    }
  }
  if (!FlushFileBuffers(out)) return failCopy("sync", destination, GetLastError());
  CloseHandle(in);
  if (!CloseHandle(out)) return common::Fail(winError("close", destination, GetLastError()));
  return MoveOutcome::kMoved;
}

}  // namespace kestrava::sysplatform::fsatomic
