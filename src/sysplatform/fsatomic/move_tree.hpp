// Moving a file or a folder tree durably, also across volumes (copy, flush, then remove the
// source), as the history trash does between the receive folder and its vault.
#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "sysplatform/fsatomic/move_no_replace.hpp"

namespace kestrava::sysplatform::fsatomic {

enum class MoveMode {
  kReplace,    // the caller has cleared the destination; a plain rename
  kNoReplace,  // something already at the destination is left alone and reported
};

// Renames `source` to `destination`, flushing both folders. When the rename fails because the
// two lie on different volumes, the source is copied (files flushed to disk) and removed after
// a complete copy; a partial copy stays and its error is returned.
common::Result<MoveOutcome> MoveFileOrDir(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          MoveMode mode = MoveMode::kReplace);

// Copies one file's bytes (following links) into `destination` with the source's permission
// bits and flushes it to the device. kNoReplace refuses an existing destination. A failed copy
// deletes the partial destination.
common::Result<MoveOutcome> CopySingleFile(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           MoveMode mode = MoveMode::kReplace);

// Copies a tree in byte order of the names, the root included, folders created with 0755. The
// first error stops it; what was copied stays.
common::Result<MoveOutcome> CopyDirRecursive(const std::filesystem::path& source,
                                             const std::filesystem::path& destination,
                                             MoveMode mode = MoveMode::kReplace);

}  // namespace kestrava::sysplatform::fsatomic
