// Keep-both names and no-overwrite placement.
#include "sysplatform/fsatomic/keep_both.hpp"

#include "common/utf8.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/fs_errors.hpp"
#include "sysplatform/fsatomic/move_no_replace.hpp"
#include "sysplatform/fsatomic/single_name.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Searches for a free name by trying the plain name and then numbered variants, and moves an item
// to the name it finds. Both public entry points share one search, in which a name is taken if it
// exists on disk or is in the caller's reserved set. The search changes nothing, so its answer is
// only a proposal and the no-replace move decides. When that move finds the target occupied, the
// name joins a local set of lost names and the search runs again without it.
constexpr int kMaxCandidates = 999;
constexpr long kMaxNameBytes = 255;

// Set lookups compare paths as written, so reserved entries must be built the same way as the
// candidates, as folder / name. A failed stat is passed on as an error and not read as "free".
common::Result<bool> taken(const std::filesystem::path& p,
                           const std::set<std::filesystem::path>& reserved,
                           const std::set<std::filesystem::path>* alsoTaken) {
  if (reserved.contains(p)) return true;
  if (alsoTaken != nullptr && alsoTaken->contains(p)) return true;
  auto st = StatNoFollow(p);
  if (!st) return common::Fail(st.error());
  return st->has_value();
}

common::Result<std::filesystem::path> keepBothPath(const std::filesystem::path& folder,
                                                   std::string_view name,
                                                   const std::set<std::filesystem::path>& reserved,
                                                   const std::set<std::filesystem::path>* lost) {
  if (auto ok = ValidateSingleName(name); !ok) return common::Fail(ok.error());
  const std::filesystem::path plain = folder / PathFromUTF8(name);
  auto t = taken(plain, reserved, lost);
  if (!t) return common::Fail(t.error());
  if (!*t) return plain;

  // A leading full stop starts a hidden name, not an extension.
  std::string_view stem = name;
  std::string_view ext;
  // Only the last full stop counts: "archive.tar.gz" becomes "archive.tar (1).gz", while
  // ".profile" has its only dot at 0 and becomes ".profile (1)".
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= kMaxCandidates; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")" + std::string(ext);
    // Only the stem is shortened, so the number and the extension survive. For ".jpg" and n = 1
    // the suffix takes 8 bytes, which leaves 247 for the stem.
    const std::string candidate =
        trimUTF8Bytes(stem, kMaxNameBytes - static_cast<long>(suffix.size())) + suffix;
    const std::filesystem::path p = folder / PathFromUTF8(candidate);
    auto tc = taken(p, reserved, lost);
    if (!tc) return common::Fail(tc.error());
    if (!*tc) return p;
  }
  return common::Fail(kErrTooManyConflicts);
}

}  // namespace

// Drops whole characters from the end until the rest fits, so the result can be shorter than the
// limit: three 3-byte characters cut to 7 bytes give 6. The early return also keeps a negative
// limit from becoming a huge unsigned one.
std::string trimUTF8Bytes(std::string_view text, long limit) {
  if (limit <= 0) return {};
  while (text.size() > static_cast<std::size_t>(limit)) {
    text = text.substr(0, common::LastRuneStart(text));
  }
  return std::string(text);
}

common::Result<std::filesystem::path> KeepBothPath(const std::filesystem::path& folder,
                                                   std::string_view name,
                                                   const std::set<std::filesystem::path>& reserved) {
  return keepBothPath(folder, name, reserved, nullptr);
}

common::Result<std::filesystem::path> PlaceKeepBoth(const std::filesystem::path& source,
                                                    const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    const std::set<std::filesystem::path>& reserved) {
  // Names lost to another program are remembered so that a name freed again in between does not
  // make us loop; the candidate count still bounds the whole search.
  std::set<std::filesystem::path> lost;
  // Each pass returns or adds one new name to the lost set. With the plain name and 999 numbered
  // ones, the search fails after 1000 losses at the latest.
  for (;;) {
    auto target = keepBothPath(folder, name, reserved, &lost);
    if (!target) return common::Fail(target.error());
    auto moved = MoveNoReplace(source, *target);
    if (!moved) return common::Fail(moved.error());
    if (*moved == MoveOutcome::kMoved) return *target;
    // Not retried, because another name in the same folder would meet the same volume boundary.
    if (*moved == MoveOutcome::kCrossVolume) {
      return common::Fail("rename " + PathToUTF8(source) + ": staged item is on another volume");
    }
    lost.insert(*target);
  }
}

}  // namespace kestrava::sysplatform::fsatomic
