// Listing a folder that is about to be sent, refusing links and special files anywhere in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

struct FolderSnapshotEntry {
  std::string RelPath;  // relative to the walked root, always with "/" separators
  std::filesystem::path FullPath;
  bool Directory = false;
  std::int64_t SizeBytes = 0;  // 0 for a directory
};

struct FolderSnapshot {
  std::string RootName;
  std::vector<FolderSnapshotEntry> Entries;  // depth first, names in byte order, folder first
  std::int64_t TotalBytes = 0;
};

common::Result<FolderSnapshot> WalkFolderNoSymlinks(const std::filesystem::path& root);

}  // namespace kestrava::sysplatform::fsatomic
