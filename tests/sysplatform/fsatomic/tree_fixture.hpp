// A small folder tree (two levels, one file over the copy buffer) that the move and copy tests
// build and then look for at the destination.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {

inline void makeTree(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "sub" / "deeper");
  testsupport::WriteFile(root / "a.txt", "alpha");
  testsupport::WriteFile(root / "sub" / "b.txt", "beta");
  testsupport::WriteFile(root / "sub" / "deeper" / "c.bin", std::string(3 << 20, 'c'));
}

inline void expectTree(const std::filesystem::path& root) {
  EXPECT_EQ(testsupport::ReadFile(root / "a.txt"), "alpha");
  EXPECT_EQ(testsupport::ReadFile(root / "sub" / "b.txt"), "beta");
  EXPECT_EQ(testsupport::ReadFile(root / "sub" / "deeper" / "c.bin").size(), 3u << 20);
}

}  // namespace kestrava::sysplatform::fsatomic
