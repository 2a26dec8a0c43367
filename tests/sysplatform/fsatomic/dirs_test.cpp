// Creating a folder with its missing parents, on every platform.
#include "sysplatform/fsatomic/dirs.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

// Exercises MakeDirAll on a chain of missing folders, on a folder that already has content, on a
// file standing in the way and on an empty path. Failures come back as error values whose text is
// compared in full.
TEST(MakeDirAll, CreatesMissingParentsAndKeepsWhatExists) {
  testsupport::TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirAll(dir, fs::perms::owner_all));
  EXPECT_TRUE(fs::is_directory(dir));
  testsupport::WriteFile(dir / "kept", "x");
  ASSERT_TRUE(MakeDirAll(dir, fs::perms::owner_all)) << "an existing folder is no error";
  EXPECT_EQ(testsupport::ReadFile(dir / "kept"), "x");
}

TEST(MakeDirAll, RefusesAFileInTheWay) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "file", "x");
  // The file is tried first as a parent and then as the last component. Both errors must name the
  // file itself, so for "file/sub" the text points at the obstacle and not at the folder asked
  // for.
  for (const fs::path& dir : {tmp / "file" / "sub", tmp / "file"}) {
    auto st = MakeDirAll(dir, fs::perms::owner_all);
    ASSERT_FALSE(st.has_value()) << PathToUTF8(dir);
    EXPECT_EQ(st.error().Text(), "mkdir " + PathToUTF8(tmp / "file") + ": not a directory");
  }
}

TEST(MakeDirAll, EmptyPathIsRefused) {
  auto st = MakeDirAll(fs::path(), fs::perms::owner_all);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "mkdir: empty path");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
