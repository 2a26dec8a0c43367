// Durable moves on Linux: permission bits kept by copies, and moves across volumes (the
// temporary folder and /dev/shm, where they differ).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "tree_fixture.hpp"
#include "sysplatform/fsatomic/move_tree.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A folder on another volume than the temporary folder, when this machine has one.
std::filesystem::path otherVolume() {
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0) return {};
  if (::stat(std::filesystem::temp_directory_path().c_str(), &a) != 0) return {};
  return a.st_dev == b.st_dev ? std::filesystem::path() : std::filesystem::path("/dev/shm");
}

TEST(CopySingleFile, KeepsPermissionBits) {
  TempDir dir;
  WriteFile(dir / "src", "data");
  std::filesystem::permissions(dir / "src", std::filesystem::perms(0640));
  ASSERT_TRUE(CopySingleFile(dir / "src", dir / "dst"));
  EXPECT_EQ(std::filesystem::status(dir / "dst").permissions(), std::filesystem::perms(0640));
}

TEST(MoveFileOrDir, AcrossVolumesCopiesThenRemoves) {
  auto other = otherVolume();
  if (other.empty()) GTEST_SKIP() << "no second volume here";
  TempDir dir;
  auto vault = other / ("kestrava-move-test-" + dir.path().filename().string());
  std::filesystem::create_directory(vault);
  makeTree(dir / "tree");
  WriteFile(dir / "one", "1");
  std::filesystem::permissions(dir / "one", std::filesystem::perms(0600));

  auto r = MoveFileOrDir(dir / "tree", vault / "tree");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, MoveOutcome::kMoved);
  r = MoveFileOrDir(dir / "one", vault / "one", MoveMode::kNoReplace);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, MoveOutcome::kMoved);
  expectTree(vault / "tree");
  EXPECT_EQ(std::filesystem::status(vault / "one").permissions(), std::filesystem::perms(0600));
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_FALSE(std::filesystem::exists(dir / "one"));

  // Back again without replacing: an occupied name is reported, nothing is lost.
  WriteFile(dir / "one", "theirs");
  r = MoveFileOrDir(vault / "one", dir / "one", MoveMode::kNoReplace);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, MoveOutcome::kTargetExists);
  EXPECT_EQ(ReadFile(dir / "one"), "theirs");
  EXPECT_EQ(ReadFile(vault / "one"), "1");
  std::filesystem::remove_all(vault);
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
