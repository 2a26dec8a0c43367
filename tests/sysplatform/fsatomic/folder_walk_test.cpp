// Walking a folder to be sent: order, sizes, and refusals of links and special files.
#include "sysplatform/fsatomic/folder_walk.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Builds small trees on disk and checks the snapshot WalkFolderNoSymlinks returns: the root's
// name, a flat list of entries with a folder ahead of its contents, and the byte total. A root
// that is no folder or has no acceptable name must give an error with a fixed text.
TEST(WalkFolderNoSymlinks, ListsDepthFirstInByteOrder) {
  TempDir dir;
  auto root = dir / "Album";
  std::filesystem::create_directories(root / "b" / "inner");
  WriteFile(root / "a.txt", "12");
  WriteFile(root / "B.txt", "123");
  WriteFile(root / "b" / "z.bin", "1234");
  WriteFile(root / "b" / "inner" / "deep", "1");
  std::filesystem::create_directory(root / "c");

  // The trailing "/./" must not become part of the root's name, which is still expected to be
  // "Album".
  auto snap = WalkFolderNoSymlinks(root.string() + "/./");
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_EQ(snap->RootName, "Album");
  std::vector<std::string> rel;
  for (const auto& e : snap->Entries) rel.push_back(e.RelPath + (e.Directory ? "/" : ""));
  // Byte order puts "B.txt" before "a.txt", since 0x42 is less than 0x61. Everything under "b" is
  // listed before its sibling "c".
  EXPECT_EQ(rel, (std::vector<std::string>{"B.txt", "a.txt", "b/", "b/inner/", "b/inner/deep",
                                           "b/z.bin", "c/"}));
  // The files add up to 2 + 3 + 4 + 1 = 10 bytes; folders add nothing.
  EXPECT_EQ(snap->TotalBytes, 10);
  EXPECT_EQ(snap->Entries[5].SizeBytes, 4);
  EXPECT_EQ(snap->Entries[5].FullPath, root / "b" / "z.bin");
  EXPECT_EQ(snap->Entries[2].SizeBytes, 0);
}

TEST(WalkFolderNoSymlinks, EmptyFolderGivesItsNameAndNothingElse) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  auto snap = WalkFolderNoSymlinks(dir / "empty");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->RootName, "empty");
  EXPECT_TRUE(snap->Entries.empty());
  EXPECT_EQ(snap->TotalBytes, 0);
}

TEST(WalkFolderNoSymlinks, Refusals) {
  struct Case {
    const char* reason;
    // Each lambda captures nothing, so it converts to a plain function pointer and receives the
    // fresh folder of its own case.
    std::filesystem::path (*make)(const TempDir&);
    const char* want;
  };
  const Case cases[] = {
      {"root is a file",
       [](const TempDir& d) {
         WriteFile(d / "root", "x");
         return d / "root";
       },
       "selected path is not a directory"},
      {"filesystem root",
       [](const TempDir&) { return std::filesystem::temp_directory_path().root_path(); },
       "invalid target file name"},
      {"root name ends with a full stop",
       [](const TempDir& d) {
         // The folder does exist, so the refusal comes from its name alone.
         std::filesystem::create_directory(d / "root.");
         return d / "root.";
       },
       "invalid target file name"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto snap = WalkFolderNoSymlinks(c.make(dir));
    ASSERT_FALSE(snap) << c.reason;
    EXPECT_EQ(snap.error().Text(), c.want) << c.reason;
  }
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
