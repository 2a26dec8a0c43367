// Replace with backup: refusals before anything moves, restore and cleanup.
#include "sysplatform/fsatomic/safe_replace.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs SafeReplaceFile on real files in a fresh temporary folder and checks both the returned
// handle and what is left on disk. A successful call leaves the previous file under BackupPath, or
// leaves that path empty when the target was free. Restore then puts the old content back, and
// Cleanup deletes the backup instead. The refusal and failure tests also count the folder's
// entries, because a forgotten backup would show only as an extra file.
TEST(SafeReplaceFile, OntoAMissingTargetMakesNoBackup) {
  TempDir dir;
  WriteFile(dir / "staged", "new");
  auto h = SafeReplaceFile(dir / "staged", dir / "notes.txt");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->TargetPath, dir / "notes.txt");
  EXPECT_TRUE(h->BackupPath.empty());
  EXPECT_TRUE(h->Cleanup());
  EXPECT_TRUE(h->Restore());
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "new") << "restore without a backup leaves the file";
}

TEST(SafeReplaceFile, KeepsThePreviousFileAsideUnderABackupName) {
  TempDir dir;
  WriteFile(dir / "staged", "new");
  WriteFile(dir / "notes.txt", "old");
  auto h = SafeReplaceFile(dir / "staged", dir / "notes.txt");
  ASSERT_TRUE(h);
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "new");
  EXPECT_TRUE(std::regex_match(h->BackupPath.filename().string(),
                               std::regex(R"(\.kestrava-backup-[0-9a-f]{12}-notes\.txt)")));
  // A backup beside its target can go back by a plain rename, which does not work across file
  // systems.
  EXPECT_EQ(h->BackupPath.parent_path(), dir.path());
  EXPECT_EQ(ReadFile(h->BackupPath), "old");

  ASSERT_TRUE(h->Cleanup());
  EXPECT_FALSE(std::filesystem::exists(h->BackupPath));
  EXPECT_TRUE(h->Cleanup()) << "a backup already gone counts as cleaned";
}

TEST(SafeReplaceFile, RestorePutsTheOldContentBackOnce) {
  TempDir dir;
  WriteFile(dir / "staged", "new");
  WriteFile(dir / "notes.txt", "old");
  auto h = SafeReplaceFile(dir / "staged", dir / "notes.txt");
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->Restore());
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "old");
  // Restore clears the path, so the handle now looks like one that never had a backup and the
  // second call below finds nothing to put back.
  EXPECT_TRUE(h->BackupPath.empty());
  // Fresh content makes a repeated restore visible: it would turn "later" back into "old".
  WriteFile(dir / "notes.txt", "later");
  ASSERT_TRUE(h->Restore());
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "later") << "a second restore does nothing";
}

TEST(SafeReplaceFile, RefusesAFolderBeforeMoving) {
  struct Case {
    const char* reason;
    void (*make)(const std::filesystem::path&);
    const char* want;
  };
  const Case cases[] = {
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "cannot replace an existing directory"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "staged", "new");
    c.make(dir / "target");
    auto h = SafeReplaceFile(dir / "staged", dir / "target");
    ASSERT_FALSE(h) << c.reason;
    EXPECT_EQ(h.error().Text(), c.want) << c.reason;
    EXPECT_EQ(ReadFile(dir / "staged"), "new") << c.reason;
    // Two entries are expected, the staged file and the folder standing in the way; a third would
    // be a backup made before the refusal.
    int count = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 2) << "no backup left: " << c.reason;
  }
}

TEST(SafeReplaceFile, AFailedMovePutsTheOldFileBack) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "old");
  // The target is an ordinary file, so the folder refusal does not apply and the call fails over
  // the missing staged file.
  auto h = SafeReplaceFile(dir / "missing-staged", dir / "notes.txt");
  ASSERT_FALSE(h);
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "old");
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
  // Only notes.txt may remain: its old content is back under its own name and no backup copy lies
  // next to it.
  EXPECT_EQ(count, 1);
}

TEST(RandomHexToken, HasTwoDigitsPerByte) {
  auto t = randomHexToken(6);
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::regex_match(*t, std::regex("[0-9a-f]{12}")));
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
