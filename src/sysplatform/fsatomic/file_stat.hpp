// What the file system reports about one path, with or without following a final link; the one
// place that knows how each platform tells links, folders and special files apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

struct FileStat {
  enum class Type { kRegular, kDirectory, kSymlink, kOther };
  Type type = Type::kOther;
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedAtMilli = 0;
};

// Nothing at the path gives an empty optional; any other failure is an error. On Windows every
// reparse point (links, junctions) counts as a link.
common::Result<std::optional<FileStat>> StatNoFollow(const std::filesystem::path& path);
common::Result<std::optional<FileStat>> StatFollow(const std::filesystem::path& path);

// A path's text as UTF-8 and back; names are compared and measured in UTF-8 bytes everywhere.
std::string PathToUTF8(const std::filesystem::path& path);
std::filesystem::path PathFromUTF8(std::string_view text);

}  // namespace kestrava::sysplatform::fsatomic
