// Replace with backup, and the backup's cleanup and restore.
#include "sysplatform/fsatomic/safe_replace.hpp"

#include <system_error>

#include "common/random.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/fs_errors.hpp"
#include "sysplatform/fsatomic/move_no_replace.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Puts a staged file under a target name with two renames that refuse to overwrite: the old file
// goes to a randomly named sibling, then the staged one takes the freed name. If the second rename
// fails, the old file is moved back. On success the returned handle carries both paths, and the
// caller ends with either Cleanup or Restore. An empty BackupPath means there is nothing to delete
// or put back, and both then do nothing.
common::Error outcomeError(MoveOutcome outcome, const std::filesystem::path& to) {
  return common::Error("rename " + PathToUTF8(to) +
                       (outcome == MoveOutcome::kTargetExists
                            ? ": target appeared during the replace"
                            : ": staged file is on another volume"));
}

}  // namespace

common::Result<std::string> randomHexToken(std::size_t n) { return common::RandomHex(n); }

common::Result<BackupHandle> SafeReplaceFile(const std::filesystem::path& staged,
                                             const std::filesystem::path& target) {
  auto st = StatNoFollow(target);
  if (!st) return common::Fail(st.error());
  // An absent target skips both the checks and the backup, which leaves BackupPath empty.
  if (st->has_value()) {
    if ((*st)->type == FileStat::Type::kSymlink) return common::Fail(kErrSymlinkNotPermitted);
    if ((*st)->type != FileStat::Type::kRegular) return common::Fail(kErrCannotReplaceDirectory);
  }
  BackupHandle handle;
  handle.TargetPath = target;
  if (st->has_value()) {
    auto token = randomHexToken(6);
    if (!token) return common::Fail(token.error());
    // The backup stays in the target's own folder, so setting it aside is a rename within one
    // directory. Six random bytes give the 12 hex digits in its name.
    const std::filesystem::path backup =
        target.parent_path() /
        PathFromUTF8(".kestrava-backup-" + *token + "-" + PathToUTF8(target.filename()));
    auto aside = MoveNoReplace(target, backup);
    if (!aside) return common::Fail(aside.error());
    // A backup name already in use is not retried with a new token; the target has not been
    // touched at this point.
    if (*aside != MoveOutcome::kMoved) return common::Fail(outcomeError(*aside, backup));
    handle.BackupPath = backup;
  }
  // The target name is free now; refusing an existing one keeps a file that another program
  // created in this instant instead of destroying it.
  auto placed = MoveNoReplace(staged, target);
  if (placed && *placed == MoveOutcome::kMoved) return handle;
  // Covers both ways to fail: a refused move, which has an outcome but no error, and a real error.
  common::Error err = placed ? outcomeError(*placed, target) : placed.error();
  if (!handle.BackupPath.empty()) {
    // Best effort: if this fails too, the old file stays under its backup name.
    (void)MoveNoReplace(handle.BackupPath, target);
  }
  return common::Fail(err);
}

// BackupPath stays set afterwards, so calling this again is harmless, but Restore must not follow
// it: the backup it would need is gone.
common::Status BackupHandle::Cleanup() const {
  if (BackupPath.empty()) return common::Ok();
  std::error_code ec;
  std::filesystem::remove(BackupPath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return common::Fail("remove " + PathToUTF8(BackupPath) + ": " + ec.message());
  }
  return common::Ok();
}

common::Status BackupHandle::Restore() {
  if (BackupPath.empty()) return common::Ok();
  std::error_code ec;
  // The result of this removal is overwritten by the rename, which alone decides success; a target
  // that is already missing therefore does not matter.
  std::filesystem::remove(TargetPath, ec);
  std::filesystem::rename(BackupPath, TargetPath, ec);
  if (ec) {
    return common::Fail("rename " + PathToUTF8(BackupPath) + " " + PathToUTF8(TargetPath) + ": " +
                        ec.message());
  }
  // Cleared only on success, so a failed Restore keeps the path and can be tried again.
  BackupPath.clear();
  return common::Ok();
}

}  // namespace kestrava::sysplatform::fsatomic
