// Links on Windows: every reparse point (symbolic link, junction) is an occupant that the safe
// file operations neither follow nor overwrite.
#include <gtest/gtest.h>
#include <windows.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/folder_walk.hpp"
#include "sysplatform/fsatomic/safe_replace.hpp"
#include "sysplatform/fsatomic/target_info.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Makes `link` a symbolic link to `target`, or says why this system cannot.
std::string makeLink(const std::filesystem::path& target, const std::filesystem::path& link,
                     bool folder) {
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError()) +
           " (links need developer mode or the privilege to create them)";
  }
  const DWORD attrs = GetFileAttributesW(link.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Wine 8's CreateSymbolicLinkW is a stub: it reports success and creates nothing.
    return "CreateSymbolicLinkW reported success but made no reparse point (Wine 8 has no "
           "symbolic links)";
  }
  return {};
}

TEST(Links, AreRefusedOrReportedWithoutFollowing) {
  TempDir dir;
  WriteFile(dir / "real.txt", "r");
  std::filesystem::create_directories(dir / "tree" / "sub");
  if (auto why = makeLink(dir / "real.txt", dir / "link.txt", false); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(makeLink(dir / "tree", dir / "tree" / "sub" / "back", true), "");

  auto info = InspectTarget(dir.path(), "link.txt");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Exists && info->IsSymlink);
  EXPECT_FALSE(info->IsRegular || info->IsDir);

  auto walk = WalkFolderNoSymlinks(dir / "tree");
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().Text(), "symbolic links are not permitted");

  WriteFile(dir / "staged", "new");
  auto replaced = SafeReplaceFile(dir / "staged", dir / "link.txt");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().Text(), "symbolic links are not permitted");
  EXPECT_EQ(ReadFile(dir / "real.txt"), "r");
  EXPECT_EQ(ReadFile(dir / "staged"), "new");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
