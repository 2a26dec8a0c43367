// Where each item's bytes lie in a staging folder: one file per file or text item, one folder per
// folder item whose files with bytes are filled in manifest order. The data channel writes this
// layout and the check of kept staging reads it back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer {

// "item-<i>.part", "text-<i>.part" or "folder-<i>" inside `staging`.
std::filesystem::path StagedItemPath(const std::filesystem::path& staging, std::size_t index,
                                     ItemKind kind);
// A folder item's files that carry bytes, in the order their bytes arrive.
std::vector<FolderEntry> FolderFilesWithBytes(const Manifest& folderItem);

}  // namespace kestrava::quicktransfer
