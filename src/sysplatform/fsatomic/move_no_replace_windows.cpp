// No-replace rename with MoveFileExW without MOVEFILE_REPLACE_EXISTING: the system refuses an
// existing target as part of the move.
#include <windows.h>

#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/move_no_replace.hpp"

namespace kestrava::sysplatform::fsatomic {

common::Result<MoveOutcome> MoveNoReplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return MoveOutcome::kMoved;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return MoveOutcome::kTargetExists;
  if (err == ERROR_NOT_SAME_DEVICE) return MoveOutcome::kCrossVolume;
  return common::Fail("rename " + PathToUTF8(from) + " " + PathToUTF8(to) + ": error " +
                      std::to_string(err));
}

}  // namespace kestrava::sysplatform::fsatomic
