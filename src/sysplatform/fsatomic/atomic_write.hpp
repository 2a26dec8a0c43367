// Crash-safe replacement of a small state file: write a ".tmp" sibling, flush it to disk, rename
// it over the target and flush the folder, so a crash leaves the old file or the new, never a
// torn one.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

// The permission of this device's private state files (0600).
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// `mode` is the permission of the written file (private state files use kPrivateFileMode).
common::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms mode);

// Flushes a folder's entries (a rename inside it) to disk. No-op where the platform has none.
common::Status SyncDir(const std::filesystem::path& dir);

}  // namespace kestrava::sysplatform::fsatomic
