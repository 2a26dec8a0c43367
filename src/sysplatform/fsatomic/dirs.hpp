// The per-user folders: where the configuration lives and where received items go by default.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

// The user's configuration folder (Linux: $XDG_CONFIG_HOME or ~/.config; Windows: the roaming
// application-data folder) joined with `appFolder`, created with its missing parents (0700).
common::Result<std::filesystem::path> AppConfigDir(std::string_view appFolder);

// The user's home folder joined with "Downloads" and `appFolder`, created with its missing
// parents (0755).
common::Result<std::filesystem::path> DefaultReceiveDir(std::string_view appFolder);

// Creates `dir` and every missing parent with permission `mode`; folders that exist keep theirs.
// Fails when `dir` or a parent exists and is not a folder.
common::Status MakeDirAll(const std::filesystem::path& dir, std::filesystem::perms mode);

}  // namespace kestrava::sysplatform::fsatomic
