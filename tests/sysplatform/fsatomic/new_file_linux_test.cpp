// Exclusive creation on Linux: exact permission bits whatever the umask, and no following of a
// link that stands at the name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/new_file.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Checks that NewFile::Create gives a file exactly the permission bits asked for and refuses a
// name that is already taken, even by a link to nothing.
TEST(NewFile, ExactModeDespiteUmask) {
  TempDir dir;
  // Under this umask a plain creation with 0644 would end up as 0600. The umask belongs to the
  // whole process, so it is put back before the first assertion can leave the test.
  const mode_t old = ::umask(077);
  auto f = NewFile::Create(dir.path() / "a.bin", fs::perms(0644));
  ::umask(old);
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(fs::status(dir.path() / "a.bin").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(NewFile, RefusesWhatAlreadyExists) {
  TempDir dir;
  WriteFile(dir.path() / "taken.txt", "old");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  for (const char* name : {"taken.txt", "dangling"}) {
    SCOPED_TRACE(name);
    auto f = NewFile::Create(dir.path() / name, fs::perms(0600));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), "create " + (dir.path() / name).string() + ": File exists");
  }
  EXPECT_EQ(ReadFile(dir.path() / "taken.txt"), "old");
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
