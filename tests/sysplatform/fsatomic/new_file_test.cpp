// Exclusive creation with exact permission bits, writes that land in order, and the refusals.
#include "sysplatform/fsatomic/new_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(NewFile, WritesInOrderWithExactModeDespiteUmask) {
  TempDir dir;
  const mode_t old = ::umask(077);
  auto f = NewFile::Create(dir.path() / "a.bin", fs::perms(0644));
  ::umask(old);
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(f->Write(bytes("hello, ")));
  ASSERT_TRUE(f->Write(bytes("")));
  ASSERT_TRUE(f->Write(bytes("world")));
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(f->Close()) << "a second close is a no-op";
  EXPECT_EQ(ReadFile(dir.path() / "a.bin"), "hello, world");
  EXPECT_EQ(fs::status(dir.path() / "a.bin").permissions() & fs::perms::all, fs::perms(0644));

  auto write = f->Write(bytes("late"));
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().Text().find("file is closed"), std::string::npos);
}

TEST(NewFile, RefusesWhatAlreadyExists) {
  TempDir dir;
  WriteFile(dir.path() / "taken.txt", "old");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  for (const char* name : {"taken.txt", "dangling"}) {
    SCOPED_TRACE(name);
    auto f = NewFile::Create(dir.path() / name, fs::perms(0600));
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().Text().find("File exists"), std::string::npos) << f.error().Text();
  }
  EXPECT_EQ(ReadFile(dir.path() / "taken.txt"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(NewFile, MovedFromFileIsClosedAndTheTargetStillWrites) {
  TempDir dir;
  auto f = NewFile::Create(dir.path() / "m.bin", fs::perms(0600));
  ASSERT_TRUE(f);
  NewFile moved = std::move(*f);
  EXPECT_FALSE(f->IsOpen());
  ASSERT_TRUE(moved.Write(bytes("kept")));
  ASSERT_TRUE(moved.Close());
  EXPECT_EQ(ReadFile(dir.path() / "m.bin"), "kept");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
