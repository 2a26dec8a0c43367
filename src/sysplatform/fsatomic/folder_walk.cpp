// Depth-first folder walk in byte order of the names, without following anything.
#include "sysplatform/fsatomic/folder_walk.hpp"

#include <algorithm>
#include <system_error>

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/fs_errors.hpp"
#include "sysplatform/fsatomic/single_name.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Builds a snapshot of a folder tree by recursion, with each folder entered in the list before its
// contents. The public function cleans and checks the root, then hands the snapshot to walkDir,
// which appends to it at each level. The first link, special file or read error stops the walk,
// and the partial snapshot is discarded.
common::Status walkDir(const std::filesystem::path& dir, const std::string& relPrefix,
                       FolderSnapshot& out) {
  std::error_code ec;
  std::vector<std::string> names;
  // A failed increment sets ec and ends the loop, so the check after it covers both opening and
  // reading the folder.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(PathToUTF8(it->path().filename()));
  }
  if (ec) return common::Fail("read folder " + PathToUTF8(dir) + ": " + ec.message());
  // Directory order is up to the file system; sorting the UTF-8 bytes makes the result repeatable.
  // "B" sorts before "a".
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::filesystem::path full = dir / PathFromUTF8(name);
    auto st = StatNoFollow(full);
    if (!st) return common::Fail(st.error());
    // The name was listed a moment ago, so an empty result means it vanished since; the walk fails
    // instead of leaving it out.
    if (!st->has_value()) {
      return common::Fail("lstat " + PathToUTF8(full) + ": no such file or directory");
    }
    // Inside "sub", the name "a.txt" becomes "sub/a.txt"; at the top level the prefix is empty and
    // no leading slash appears.
    std::string rel = relPrefix.empty() ? name : relPrefix + "/" + name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    switch ((*st)->type) {
      case FileStat::Type::kSymlink:
        return common::Fail(kErrSymlinkNotPermitted);
      case FileStat::Type::kDirectory: {
        // Added before the recursion so that a consumer creating entries in order has the parent
        // first; empty folders are kept this way too.
        out.Entries.push_back(FolderSnapshotEntry{rel, full, true, 0});
        if (auto ok = walkDir(full, rel, out); !ok) return ok;
        break;
      }
      case FileStat::Type::kRegular:
        out.Entries.push_back(FolderSnapshotEntry{rel, full, false, (*st)->sizeBytes});
        // Only regular files count towards the total, using the size seen now, not at a later
        // read.
        out.TotalBytes += (*st)->sizeBytes;
        break;
      case FileStat::Type::kOther:
        return common::Fail(std::string(kErrUnsupportedSpecialPrefix) + rel);
    }
  }
  return common::Ok();
}

}  // namespace

common::Result<FolderSnapshot> WalkFolderNoSymlinks(const std::filesystem::path& rootIn) {
  std::filesystem::path root = rootIn.lexically_normal();
  // "a/b/" keeps an empty last element after normalising; the folder is "a/b".
  if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();

  // The trailing slash had to go first: lstat on "link/" would resolve the link and hide it from
  // the check below.
  auto st = StatNoFollow(root);
  if (!st) return common::Fail(st.error());
  if (!st->has_value()) {
    return common::Fail("lstat " + PathToUTF8(root) + ": no such file or directory");
  }
  if ((*st)->type == FileStat::Type::kSymlink) return common::Fail(kErrSymlinkNotPermitted);
  if ((*st)->type != FileStat::Type::kDirectory) return common::Fail(kErrNotADirectory);

  FolderSnapshot out;
  // Only the last component is kept: "/data/photos" gives "photos". It is validated before the
  // walk, so a refused name costs no directory reading.
  out.RootName = PathToUTF8(root.filename());
  if (auto ok = ValidateSingleName(out.RootName); !ok) return common::Fail(ok.error());
  // The empty prefix keeps entry paths relative to the root, whose own name appears only in
  // RootName.
  if (auto ok = walkDir(root, "", out); !ok) return common::Fail(ok.error());
  return out;
}

}  // namespace kestrava::sysplatform::fsatomic
