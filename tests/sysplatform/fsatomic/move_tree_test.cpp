// Durable moves of files and trees within a volume, and single-file copies.
#include "sysplatform/fsatomic/move_tree.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tree_fixture.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Checks copies and moves inside one temporary folder by reading both ends afterwards. A copy
// keeps its source, a refused copy keeps the occupant, a failed copy leaves nothing at the
// destination, and a moved tree is gone from its old place.
TEST(CopySingleFile, CopiesAndRefusesWhenAsked) {
  TempDir dir;
  WriteFile(dir / "src", "data");
  auto r = CopySingleFile(dir / "src", dir / "dst");
  ASSERT_TRUE(r);
  // A successful copy also reports kMoved, so this outcome does not mean that the source is gone.
  EXPECT_EQ(*r, MoveOutcome::kMoved);
  EXPECT_EQ(ReadFile(dir / "dst"), "data");
  EXPECT_EQ(ReadFile(dir / "src"), "data");

  WriteFile(dir / "taken", "theirs");
  r = CopySingleFile(dir / "src", dir / "taken", MoveMode::kNoReplace);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, MoveOutcome::kTargetExists);
  EXPECT_EQ(ReadFile(dir / "taken"), "theirs");
}

TEST(CopySingleFile, AFailedCopyLeavesNoDestination) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // A folder is no valid source for a single-file copy, which forces the failure.
  auto r = CopySingleFile(dir / "folder", dir / "dst");
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(dir / "dst"));
}

TEST(MoveFileOrDir, WithinOneVolume) {
  TempDir dir;
  makeTree(dir / "tree");
  WriteFile(dir / "one", "1");
  ASSERT_TRUE(MoveFileOrDir(dir / "tree", dir / "moved"));
  // This target lies inside the folder the previous move created, so the two moves cannot change
  // places.
  ASSERT_TRUE(MoveFileOrDir(dir / "one", dir / "moved" / "one"));
  expectTree(dir / "moved");
  EXPECT_EQ(ReadFile(dir / "moved" / "one"), "1");
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
