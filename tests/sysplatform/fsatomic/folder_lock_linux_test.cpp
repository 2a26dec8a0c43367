// The folder lock on Linux: a second process is refused while this one holds it, and the
// system's own words for a missing folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

TEST(FolderLock, AnotherProcessIsRefusedWhileHeld) {
  testsupport::TempDir tmp;
  FolderLock held;
  ASSERT_EQ(FolderLock::TryAcquire(tmp.path(), held).value(), LockOutcome::kAcquired);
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
}

TEST(FolderLock, AMissingFolderSaysSoInTheSystemsWords) {
  testsupport::TempDir tmp;
  FolderLock lock;
  auto got = FolderLock::TryAcquire(tmp.path() / "missing", lock);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "open " + (tmp.path() / "missing" / ".kestrava.lock").string() +
                                    ": No such file or directory");
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
