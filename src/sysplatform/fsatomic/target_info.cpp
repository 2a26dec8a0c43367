// Target inspection on top of the platform's no-follow examination.
#include "sysplatform/fsatomic/target_info.hpp"

#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/single_name.hpp"

namespace kestrava::sysplatform::fsatomic {

// Reports what stands at a name in a folder. The name is validated first, then joined to the
// folder and examined once without following a link; a missing entry is a successful result with
// Exists false.
common::Result<TargetInfo> InspectTarget(const std::filesystem::path& folder,
                                         std::string_view name) {
  // Must come before the join, because operator/ drops the folder when the right side is absolute.
  if (auto ok = ValidateSingleName(name); !ok) return common::Fail(ok.error());
  TargetInfo info;
  info.Path = folder / PathFromUTF8(name);
  info.Name = std::string(name);
  auto st = StatNoFollow(info.Path);
  if (!st) return common::Fail(st.error());
  if (!st->has_value()) return info;
  const FileStat& s = **st;
  info.Exists = true;
  info.IsDir = s.type == FileStat::Type::kDirectory;
  info.IsSymlink = s.type == FileStat::Type::kSymlink;
  info.IsRegular = s.type == FileStat::Type::kRegular;
  info.SizeBytes = s.sizeBytes;
  info.ModifiedAtMilli = s.modifiedAtMilli;
  return info;
}

}  // namespace kestrava::sysplatform::fsatomic
