// Atomic state-file writes on Windows: FlushFileBuffers, then MoveFileExW with replace and
// write-through (the folder needs no separate flush there).
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/atomic_write.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {
// Writes a whole file by filling a sibling ".tmp" file, flushing it, and renaming it over the
// target. Readers of the target therefore meet either the old content or the complete new one. The
// order matters: the data must be on the device before the rename makes it visible, and the
// handle, opened without sharing, must be closed before the file can be moved.
common::Error winError(const std::string& op, const std::filesystem::path& p) {
  return common::Error(op + " " + p.string() + ": error " + std::to_string(GetLastError()));
}
}  // namespace

// Does nothing here because the rename in WriteFileAtomic already uses write-through.
common::Status SyncDir(const std::filesystem::path&) { return common::Ok(); }

common::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms) {
  // The suffix is appended to the full name, so "state.json" becomes "state.json.tmp" in the same
  // folder and the rename stays on one volume.
  const std::filesystem::path tmp = path.wstring() + L".tmp";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return common::Fail(winError("open", tmp));
  DWORD written = 0;
  if (!WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
      written != content.size() || !FlushFileBuffers(h)) {
    // The error text is built before CloseHandle, which could overwrite the thread's last error.
    auto err = winError("write", tmp);
    CloseHandle(h);
    return common::Fail(err);
  }
  CloseHandle(h);
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return common::Fail(winError("rename", tmp));
  }
  return common::Ok();
}

}  // namespace kestrava::sysplatform::fsatomic
