// Replacing an existing file with a staged one so that the old file can be put back until the
// whole commit has succeeded.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

// The record of one replace, kept by the caller until it calls Cleanup (commit succeeded) or
// Restore (commit failed; handles are restored in reverse order of creation).
struct BackupHandle {
  std::filesystem::path TargetPath;
  // Where the previous file lies; empty when there was none or after a successful Restore.
  std::filesystem::path BackupPath;

  // Deletes the backup; a backup that is already gone counts as deleted.
  common::Status Cleanup() const;
  // Puts the previous file back under the target name; a second call does nothing.
  common::Status Restore();
};

// Moves `staged` to `target`, first setting aside a regular file found there under a
// ".kestrava-backup-<12 hex>-<name>" sibling. A link or any non-regular target is refused before
// anything moves. On failure the file system is as it was (unless putting the old file back
// failed too, in which case it stays under its backup name).
common::Result<BackupHandle> SafeReplaceFile(const std::filesystem::path& staged,
                                             const std::filesystem::path& target);

// n random bytes as 2n lower-case hex digits.
common::Result<std::string> randomHexToken(std::size_t n);

}  // namespace kestrava::sysplatform::fsatomic
