/*
 * Maps an item's index and kind to its place under the staging folder, and picks the entries of a
 * folder item that take up bytes in its stream.
 */
#include "quicktransfer/receive/staging_layout.hpp"

#include <string>

#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {

std::filesystem::path StagedItemPath(const std::filesystem::path& staging, std::size_t index,
                                     ItemKind kind) {
  const std::string n = std::to_string(index);
  // Index 2 gives folder-2, text-2.part or item-2.part; the index keeps items with equal names
  // apart.
  const std::string name = kind == ItemKind::kFolder ? "folder-" + n
                           : kind == ItemKind::kText ? "text-" + n + ".part"
                                                     : "item-" + n + ".part";
  return staging / sysplatform::fsatomic::PathFromUTF8(name);
}

std::vector<FolderEntry> FolderFilesWithBytes(const Manifest& folderItem) {
  std::vector<FolderEntry> files;
  if (!folderItem.FolderEntries) return files;
  for (const FolderEntry& e : *folderItem.FolderEntries) {
    if (!e.Directory && e.SizeBytes > 0) files.push_back(e);
  }
  return files;
}

}  // namespace kestrava::quicktransfer
