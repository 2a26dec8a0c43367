// What InspectTarget reports for each kind of occupant.
#include "sysplatform/fsatomic/target_info.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Checks what InspectTarget reports about one name inside a folder. A free name is a success with
// the flags, size and time left at zero, an occupied one gets its kind, size and modification
// time, and a malformed name is an error.
TEST(InspectTarget, NothingThereSetsOnlyPathAndName) {
  TempDir dir;
  auto info = InspectTarget(dir.path(), "free.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Path, dir / "free.txt");
  EXPECT_EQ(info->Name, "free.txt");
  EXPECT_FALSE(info->Exists || info->IsDir || info->IsSymlink || info->IsRegular);
  EXPECT_EQ(info->SizeBytes, 0);
  EXPECT_EQ(info->ModifiedAtMilli, 0);
}

TEST(InspectTarget, ReportsEachKind) {
  TempDir dir;
  WriteFile(dir / "file", "12345");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    bool isDir, isSymlink, isRegular;
  };
  const Case cases[] = {
      {"file", false, false, true},
      {"folder", true, false, false},
  };
  for (const auto& c : cases) {
    auto info = InspectTarget(dir.path(), c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_TRUE(info->Exists) << c.name;
    EXPECT_EQ(info->IsDir, c.isDir) << c.name;
    EXPECT_EQ(info->IsSymlink, c.isSymlink) << c.name;
    EXPECT_EQ(info->IsRegular, c.isRegular) << c.name;
    // The file and folder were made a moment ago, so their time in Unix milliseconds is above this
    // bound; a value in seconds would be about a thousand times too small.
    EXPECT_GT(info->ModifiedAtMilli, 1'600'000'000'000) << c.name;
  }
  // Size is compared for the file only, as the size of a folder depends on the file system.
  EXPECT_EQ(InspectTarget(dir.path(), "file")->SizeBytes, 5);
}

TEST(InspectTarget, RefusesABadNameWithoutLooking) {
  TempDir dir;
  auto info = InspectTarget(dir.path(), "a/b");
  ASSERT_FALSE(info);
  // The text is the one ValidateSingleName gives, so callers see the same refusal from both
  // functions.
  EXPECT_EQ(info.error().Text(), "invalid target file name");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
