// What tells one version of a file's content from another without reading it: the file's
// identity on its volume, its size and both of its timestamps. The change time is set by the
// system on every write and cannot be set back, so a content rewrite with its old modification
// time restored still shows.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

struct FileIdentity {
  std::uint64_t device = 0;  // volume (Linux st_dev, Windows volume serial number)
  std::uint64_t fileId = 0;  // inode, or the NTFS file index
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedNs = 0;  // since the Unix epoch
  std::int64_t changedNs = 0;   // last content or metadata change, since the Unix epoch

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, following links as opening it would.
common::Result<FileIdentity> IdentityOf(const std::filesystem::path& path);

}  // namespace kestrava::sysplatform::fsatomic
