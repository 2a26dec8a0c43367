// Exclusive creation, writes that land in order, and the refusal of an existing file.
#include "sysplatform/fsatomic/new_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

// A stream far longer than the span the file is written out and released in, in pieces that
// do not line up with it and across a move of the handle, reads back byte for byte.
TEST(NewFile, LongStreamOfUnevenWritesReadsBackIntact) {
  TempDir dir;
  std::string expected;
  expected.reserve(27 * 1024 * 1024);
  for (std::size_t i = 0; expected.size() < 27 * 1024 * 1024 + 5; ++i) {
    expected.push_back(static_cast<char>((i * 7919) >> 3));
  }
  auto f = NewFile::Create(dir.path() / "long.bin", fs::perms(0600));
  ASSERT_TRUE(f) << f.error().Text();
  std::optional<NewFile> file(std::move(*f));
  const std::size_t piece = 1024 * 1024 + 4093;
  for (std::size_t pos = 0; pos < expected.size(); pos += piece) {
    if (pos > expected.size() / 2 && pos <= expected.size() / 2 + piece) {
      NewFile moved = std::move(*file);
      file.emplace(std::move(moved));
    }
    const auto chunk = std::string_view(expected).substr(pos, piece);
    ASSERT_TRUE(file->Write(bytes(chunk)));
  }
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(ReadFile(dir.path() / "long.bin") == expected);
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

// Going on with a staged file cuts off what lay beyond the kept bytes; a file shorter than them,
// a folder or a missing file is refused and left as it was.
TEST(NewFile, ContinuesAfterTheKeptBytesAndRefusesWhatCannotHoldThem) {
  TempDir dir;
  WriteFile(dir.path() / "part", "keep-this|drop-this");
  auto f = NewFile::Continue(dir.path() / "part", 9);
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(f->Write(bytes("+new")));
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(ReadFile(dir.path() / "part"), "keep-this+new");

  fs::create_directory(dir.path() / "sub");
  for (const fs::path& p : {dir.path() / "part", dir.path() / "sub", dir.path() / "missing"}) {
    EXPECT_FALSE(NewFile::Continue(p, 100)) << PathToUTF8(p);
  }
  EXPECT_EQ(ReadFile(dir.path() / "part"), "keep-this+new");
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
