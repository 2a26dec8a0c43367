// The folder lock: one holder at a time, within a process as between processes, and a hold that
// ends with its holder.
#include "sysplatform/fsatomic/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // Another process is refused too, and sees the hold go when the holder lets go.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock other;
    auto got = FolderLock::TryAcquire(tmp.path(), other);
    _exit(got && *got == LockOutcome::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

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
  EXPECT_EQ(got.error().Text(), "open " + (tmp.path() / "missing" / ".kestrava.lock").string() +
                                    ": No such file or directory");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
