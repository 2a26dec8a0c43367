// What already occupies a name in a folder: the receiver lists an offer's conflicts with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

struct TargetInfo {
  std::filesystem::path Path;
  std::string Name;
  bool Exists = false;
  bool IsDir = false;
  bool IsSymlink = false;
  std::int64_t SizeBytes = 0;
  std::int64_t ModifiedAtMilli = 0;
  bool IsRegular = false;
};

// Examines folder/name without following a link. Nothing there is not an error: the result has
// only Path and Name set.
common::Result<TargetInfo> InspectTarget(const std::filesystem::path& folder,
                                         std::string_view name);

}  // namespace kestrava::sysplatform::fsatomic
