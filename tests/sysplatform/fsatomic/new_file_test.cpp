// Exclusive creation, writes that land in order, and the refusal of an existing file.
#include "sysplatform/fsatomic/new_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(NewFile, WritesInOrderAndClosesOnce) {
  TempDir dir;
  auto f = NewFile::Create(dir.path() / "a.bin", fs::perms(0644));
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(f->Write(bytes("hello, ")));
  ASSERT_TRUE(f->Write(bytes("")));
  ASSERT_TRUE(f->Write(bytes("world")));
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(f->Close()) << "a second close is a no-op";
  EXPECT_EQ(ReadFile(dir.path() / "a.bin"), "hello, world");

  auto write = f->Write(bytes("late"));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Text(), "write " + PathToUTF8(dir.path() / "a.bin") + ": file is closed");
}

TEST(NewFile, RefusesAnExistingFileAndLeavesIt) {
  TempDir dir;
  WriteFile(dir.path() / "taken.txt", "old");
  auto f = NewFile::Create(dir.path() / "taken.txt", fs::perms(0600));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text().rfind("create " + PathToUTF8(dir.path() / "taken.txt") + ": ", 0), 0u)
      << f.error().Text();
  EXPECT_EQ(ReadFile(dir.path() / "taken.txt"), "old");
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
