// Keep-both names, and placements that never overwrite a name taken by someone else.
#include "sysplatform/fsatomic/keep_both.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/move_no_replace.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Checks how a free name is found and how a file or folder is then placed under it. KeepBothPath
// only chooses a path, skipping names on disk and names in the reserved set, and MoveNoReplace
// reports an occupied target instead of replacing it. Because a name can be taken between those
// two steps, PlaceKeepBoth is tested for ending on a free name without touching the others.
TEST(KeepBothPath, FreeNameIsThePlainJoinedPath) {
  TempDir dir;
  auto p = KeepBothPath(dir.path(), "photo.jpg");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "photo.jpg");
}

TEST(KeepBothPath, NumbersPastTakenNames) {
  struct Case {
    std::vector<std::string> present;
    std::string name;
    std::string want;
    const char* reason;
  };
  // The number goes in front of the last full stop, so "archive.tar.gz" becomes "archive.tar
  // (1).gz". A name whose only full stop comes first has no extension, and the number goes at its
  // end.
  const Case cases[] = {
      {{"photo.jpg"}, "photo.jpg", "photo (1).jpg", "first alternative"},
      {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg", "second alternative"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz", "last full stop splits"},
      {{".profile"}, ".profile", ".profile (1)", "leading full stop is no extension"},
      {{"README"}, "README", "README (1)", "no extension"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of one case from taking names in the next.
    TempDir dir;
    for (const auto& f : c.present) WriteFile(dir / f, "x");
    auto p = KeepBothPath(dir.path(), c.name);
    ASSERT_TRUE(p) << c.reason;
    EXPECT_EQ(*p, dir / c.want) << c.reason;
  }
}

TEST(KeepBothPath, ReservedPathsCountAsTaken) {
  TempDir dir;
  // Neither path is created on disk, so only the set can push the result on to number 2.
  std::set<std::filesystem::path> reserved{dir / "a.txt", dir / "a (1).txt"};
  auto p = KeepBothPath(dir.path(), "a.txt", reserved);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "a (2).txt");
}

TEST(KeepBothPath, LongNamesAreCutToExactly255Bytes) {
  TempDir dir;
  // The plain name has 249 + 4 = 253 bytes and fits. Adding " (1)" would make 257, so the stem
  // loses two bytes: 247 + 4 + 4 = 255.
  const std::string stem(249, 's');
  WriteFile(dir / (stem + ".txt"), "x");
  auto p = KeepBothPath(dir.path(), stem + ".txt");
  ASSERT_TRUE(p);
  const std::string name = p->filename().string();
  EXPECT_EQ(name, std::string(247, 's') + " (1).txt");
  EXPECT_EQ(name.size(), 255u);
}

TEST(KeepBothPath, MultiByteStemIsCutBeforeTheCrossingCharacter) {
  TempDir dir;
  // 246 ASCII bytes and one two-byte character: 248 bytes of stem, 252 with ".txt".
  const std::string stem = std::string(246, 's') + "\xC3\xA9";
  // The stem holds a character outside ASCII, so it goes through the UTF-8 conversion instead of
  // the narrow-string path constructor, which on Windows reads the system code page.
  WriteFile(dir.path() / PathFromUTF8(stem + ".txt"), "x");
  auto p = KeepBothPath(dir.path(), stem + ".txt");
  ASSERT_TRUE(p);
  // 247 bytes are allowed; the character spanning bytes 247-248 goes whole.
  EXPECT_EQ(PathToUTF8(p->filename()), std::string(246, 's') + " (1).txt");
}

TEST(KeepBothPath, GivesUpAfter999Alternatives) {
  TempDir dir;
  std::set<std::filesystem::path> reserved{dir / "n.txt"};
  // Together with the plain name this takes 1000 names, so every numbered alternative up to 999 is
  // used up.
  for (int i = 1; i <= 999; ++i) reserved.insert(dir / ("n (" + std::to_string(i) + ").txt"));
  auto p = KeepBothPath(dir.path(), "n.txt", reserved);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "too many conflicting file names");
}

TEST(KeepBothPath, RefusesABadName) {
  TempDir dir;
  // Joined as it stands, this name would lead out of the folder.
  auto p = KeepBothPath(dir.path(), "../escape");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "invalid target file name");
}

TEST(MoveNoReplace, LeavesAnExistingTargetAlone) {
  TempDir dir;
  WriteFile(dir / "staged", "new");
  WriteFile(dir / "taken", "theirs");
  auto r = MoveNoReplace(dir / "staged", dir / "taken");
  // An occupied target is a normal outcome and not an error, so the result has a value here and
  // the outcome is compared separately.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, MoveOutcome::kTargetExists);
  EXPECT_EQ(ReadFile(dir / "taken"), "theirs");
  EXPECT_EQ(ReadFile(dir / "staged"), "new");

  std::filesystem::create_directory(dir / "stagedDir");
  std::filesystem::create_directory(dir / "emptyDir");
  // A plain POSIX rename would replace an empty folder with another folder and succeed, so this
  // case needs its own check.
  r = MoveNoReplace(dir / "stagedDir", dir / "emptyDir");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, MoveOutcome::kTargetExists) << "even an empty folder is not replaced";
}

TEST(PlaceKeepBoth, ANameTakenAfterTheCheckIsNeverOverwritten) {
  TempDir dir;
  WriteFile(dir / "report.pdf", "old");
  WriteFile(dir / "staged", "received");
  // The free name is chosen, then another program takes it before the move.
  auto chosen = KeepBothPath(dir.path(), "report.pdf");
  ASSERT_TRUE(chosen);
  ASSERT_EQ(*chosen, dir / "report (1).pdf");
  WriteFile(*chosen, "intruder");
  auto moved = MoveNoReplace(dir / "staged", *chosen);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, MoveOutcome::kTargetExists);
  EXPECT_EQ(ReadFile(*chosen), "intruder");

  // The placement goes on to the next free name.
  auto placed = PlaceKeepBoth(dir / "staged", dir.path(), "report.pdf");
  // "report.pdf" and "report (1).pdf" are both on disk by now, which makes 2 the first free
  // number.
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, dir / "report (2).pdf");
  EXPECT_EQ(ReadFile(*placed), "received");
  EXPECT_EQ(ReadFile(dir / "report.pdf"), "old");
  EXPECT_EQ(ReadFile(dir / "report (1).pdf"), "intruder");
  EXPECT_FALSE(std::filesystem::exists(dir / "staged"));
}

TEST(PlaceKeepBoth, MovesFoldersAndHonoursReservedNames) {
  TempDir dir;
  std::filesystem::create_directory(dir / "staged");
  WriteFile(dir / "staged" / "inner.txt", "in");
  // "Album" is only reserved and does not exist on disk, yet the folder must land on "Album (1)"
  // with its contents.
  std::set<std::filesystem::path> reserved{dir / "Album"};
  auto placed = PlaceKeepBoth(dir / "staged", dir.path(), "Album", reserved);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, dir / "Album (1)");
  EXPECT_EQ(ReadFile(dir / "Album (1)" / "inner.txt"), "in");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
