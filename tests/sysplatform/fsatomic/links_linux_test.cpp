// Links and special files on Linux: each safe file operation treats them as occupants it must
// neither follow nor overwrite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/folder_walk.hpp"
#include "sysplatform/fsatomic/keep_both.hpp"
#include "sysplatform/fsatomic/safe_replace.hpp"
#include "sysplatform/fsatomic/target_info.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Puts symbolic links and named pipes where the file operations expect plain files or folders.
// Choosing a name must count a link as taken, walking and replacing must refuse with an error, and
// inspecting must describe the entry itself. The replace test also checks that the refusal leaves
// the staged file and the link's target as they were.
TEST(KeepBothPath, ADanglingLinkTakesTheName) {
  TempDir dir;
  // The link's target does not exist, so a check that follows links would call the name free. Only
  // a look at the link itself finds it taken.
  std::filesystem::create_symlink(dir / "nowhere", dir / "x.txt");
  auto p = KeepBothPath(dir.path(), "x.txt");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "x (1).txt");
}

TEST(WalkFolderNoSymlinks, RefusesLinksAndSpecialFiles) {
  struct Case {
    const char* reason;
    std::filesystem::path (*make)(const TempDir&);
    const char* want;
  };
  const Case cases[] = {
      {"link deep below",
       [](const TempDir& d) {
         std::filesystem::create_directories(d / "root" / "x" / "y");
         // The link sits two folders below the root, so checking the root or its direct children
         // alone would miss it.
         std::filesystem::create_symlink("/etc", d / "root" / "x" / "y" / "l");
         return d / "root";
       },
       "symbolic links are not permitted"},
      {"root is a link",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "real");
         // The link leads to a real folder, so a check that followed it would accept the root.
         std::filesystem::create_directory_symlink(d / "real", d / "root");
         return d / "root";
       },
       "symbolic links are not permitted"},
      {"named pipe inside",
       [](const TempDir& d) {
         // The expected text gives the pipe's path relative to the walked root, "sub/fifo", and
         // not its full path.
         std::filesystem::create_directories(d / "root" / "sub");
         ::mkfifo((d / "root" / "sub" / "fifo").c_str(), 0600);
         return d / "root";
       },
       "unsupported special file: sub/fifo"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto snap = WalkFolderNoSymlinks(c.make(dir));
    ASSERT_FALSE(snap) << c.reason;
    EXPECT_EQ(snap.error().Text(), c.want) << c.reason;
  }
}

TEST(SafeReplaceFile, RefusesALinkBeforeMoving) {
  TempDir dir;
  WriteFile(dir / "staged", "new");
  WriteFile(dir / "real", "r");
  std::filesystem::create_symlink(dir / "real", dir / "target");
  auto h = SafeReplaceFile(dir / "staged", dir / "target");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Text(), "symbolic links are not permitted");
  EXPECT_EQ(ReadFile(dir / "staged"), "new");
  EXPECT_EQ(ReadFile(dir / "real"), "r");
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
  // The three entries are "staged", "real" and the link "target"; a fourth would be something the
  // refused replacement left behind.
  EXPECT_EQ(count, 3) << "no backup left";
}

TEST(InspectTarget, ReportsLinksAndPipesWithoutFollowing) {
  TempDir dir;
  WriteFile(dir / "file", "12345");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto link = InspectTarget(dir.path(), "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Exists && link->IsSymlink);
  // The link points to a regular file, so IsRegular would be true here if the inspection followed
  // it.
  EXPECT_FALSE(link->IsDir || link->IsRegular);
  auto pipe = InspectTarget(dir.path(), "pipe");
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(pipe->Exists);
  // A pipe exists but fits none of the three kinds, so callers cannot take "not a folder and not a
  // link" to mean a regular file.
  EXPECT_FALSE(pipe->IsDir || pipe->IsSymlink || pipe->IsRegular);
  // The bound tells milliseconds from seconds: a present-day count of seconds since the epoch is
  // about a thousand times smaller and would fail.
  EXPECT_GT(pipe->ModifiedAtMilli, 1'600'000'000'000);
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
