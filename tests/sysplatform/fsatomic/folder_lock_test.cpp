// The folder lock: one holder at a time within a process, and a hold that ends with its holder.
// Between processes: folder_lock_linux_test.cpp.
#include "sysplatform/fsatomic/folder_lock.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

TEST(FolderLock, OneHolderAtATime) {
  testsupport::TempDir tmp;
  FolderLock first;
  ASSERT_EQ(FolderLock::TryAcquire(tmp.path(), first).value(), LockOutcome::kAcquired);
  EXPECT_TRUE(first.Held());
  EXPECT_TRUE(FolderLock::IsHeld(tmp.path()).value());

  FolderLock second;
  EXPECT_EQ(FolderLock::TryAcquire(tmp.path(), second).value(), LockOutcome::kHeldElsewhere);
  EXPECT_FALSE(second.Held());

  FolderLock moved = std::move(first);
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(FolderLock::IsHeld(tmp.path()).value()) << "a move keeps the hold";
  moved.Release();
  EXPECT_FALSE(FolderLock::IsHeld(tmp.path()).value());
  EXPECT_EQ(FolderLock::TryAcquire(tmp.path(), second).value(), LockOutcome::kAcquired);
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsAnError) {
  testsupport::TempDir tmp;
  FolderLock lock;
  auto got = FolderLock::TryAcquire(tmp.path() / "missing", lock);
  ASSERT_FALSE(got.has_value());
  // The reason after the path is the system's own wording (the Linux one is checked beside).
  const std::string prefix = "open " + (tmp.path() / "missing" / ".kestrava.lock").string() + ": ";
  EXPECT_EQ(got.error().Text().substr(0, prefix.size()), prefix);
  EXPECT_GT(got.error().Text().size(), prefix.size());
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
