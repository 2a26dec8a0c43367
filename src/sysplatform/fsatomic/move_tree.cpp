// Durable moves with the cross-volume fallback.
#include "sysplatform/fsatomic/move_tree.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

// Moves a file or folder by renaming it, and copies it instead when the rename reports two
// different volumes. The copy descends folder by folder, flushing each folder once its entries are
// written, and the source is removed only after the whole copy has succeeded. The caller's mode
// matters only for the top name, since everything below it is copied in replace mode. An occupied
// target comes back as an outcome, other failures as errors.
constexpr fs::perms kDirPerms = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;

// A bare name such as "a.txt" has an empty parent path, which names no folder that could be
// flushed; "." stands for the current one.
fs::path parentOf(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

common::Error fsError(const std::string& op, const fs::path& p, const std::error_code& ec) {
  return common::Error(op + " " + PathToUTF8(p) + ": " + ec.message());
}

common::Result<MoveOutcome> copyTree(const fs::path& source, const fs::path& destination,
                                     MoveMode mode, bool isRoot) {
  std::error_code ec;
  if (isRoot && mode == MoveMode::kNoReplace) {
    // The root is the only name that can collide; below it everything is ours.
    if (!fs::create_directory(destination, ec)) {
      // create_directory returns false without an error when the folder already exists, so only a
      // set ec is a real failure.
      if (ec) return common::Fail(fsError("create folder", destination, ec));
      return MoveOutcome::kTargetExists;
    }
  } else {
    // An existing folder is no error here, so in replace mode the tree is merged into it.
    fs::create_directories(destination, ec);
    if (ec) return common::Fail(fsError("create folder", destination, ec));
  }
  // Creation is subject to the umask, so the bits are set again explicitly. A failure here does
  // not stop the copy: ec is reused by the iterator below.
  fs::permissions(destination, kDirPerms, ec);

  // The listing is finished before any entry is copied, and sorting makes the order independent of
  // the file system. If opening or advancing the iterator fails, the loop ends with ec set and
  // nothing from this folder is copied.
  std::vector<std::string> names;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(PathToUTF8(it->path().filename()));
  }
  if (ec) return common::Fail(fsError("read folder", source, ec));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path from = source / PathFromUTF8(name);
    const fs::path to = destination / PathFromUTF8(name);
    auto st = StatNoFollow(from);
    if (!st) return common::Fail(st.error());
    if (!st->has_value()) continue;  // vanished while we copied
    if ((*st)->type == FileStat::Type::kDirectory) {
      auto sub = copyTree(from, to, MoveMode::kReplace, false);
      if (!sub) return sub;
    } else {
      auto file = CopySingleFile(from, to, MoveMode::kReplace);
      if (!file) return file;
    }
  }
  // Comes after the loop so that the flush covers the entries just created; subfolders have
  // flushed themselves by then.
  if (auto ok = SyncDir(destination); !ok) return common::Fail(ok.error());
  return MoveOutcome::kMoved;
}

}  // namespace

common::Result<MoveOutcome> CopyDirRecursive(const fs::path& source, const fs::path& destination,
                                             MoveMode mode) {
  auto out = copyTree(source, destination, mode, true);
  // The root's own name is an entry in its parent folder, which copyTree does not flush.
  if (out && *out == MoveOutcome::kMoved) {
    if (auto ok = SyncDir(parentOf(destination)); !ok) return common::Fail(ok.error());
  }
  return out;
}

common::Result<MoveOutcome> MoveFileOrDir(const fs::path& source, const fs::path& destination,
                                          MoveMode mode) {
  MoveOutcome outcome = MoveOutcome::kMoved;
  if (mode == MoveMode::kNoReplace) {
    auto moved = MoveNoReplace(source, destination);
    if (!moved) return moved;
    outcome = *moved;
  } else {
    std::error_code ec;
    fs::rename(source, destination, ec);
    // Only this error leads to the copy; any other rename failure is returned with the source
    // still in place.
    if (ec == std::errc::cross_device_link) {
      outcome = MoveOutcome::kCrossVolume;
    } else if (ec) {
      return common::Fail(fsError("rename", source, ec));
    }
  }
  if (outcome == MoveOutcome::kTargetExists) return outcome;
  // Flush results are ignored because the rename has already taken effect, and an error would tell
  // the caller that nothing moved.
  if (outcome == MoveOutcome::kMoved) {
    (void)SyncDir(parentOf(destination));
    (void)SyncDir(parentOf(source));
    return outcome;
  }

  std::error_code ec;
  auto st = StatFollow(source);
  if (!st) return common::Fail(st.error());
  if (!st->has_value()) return common::Fail("stat " + PathToUTF8(source) + ": no such file or directory");
  common::Result<MoveOutcome> copied = (*st)->type == FileStat::Type::kDirectory
                                           ? CopyDirRecursive(source, destination, mode)
                                           : CopySingleFile(source, destination, mode);
  // The source is deleted only past this point, so a failed copy or an occupied destination leaves
  // it whole.
  if (!copied || *copied != MoveOutcome::kMoved) return copied;
  if ((*st)->type == FileStat::Type::kDirectory) {
    // remove_all does not follow links: if the source is itself a link to a folder, only the link
    // goes.
    fs::remove_all(source, ec);
  } else {
    fs::remove(source, ec);
  }
  // The complete copy stays at the destination when this error is returned, so both may exist
  // afterwards.
  if (ec) return common::Fail(fsError("remove", source, ec));
  (void)SyncDir(parentOf(source));
  return MoveOutcome::kMoved;
}

}  // namespace kestrava::sysplatform::fsatomic
