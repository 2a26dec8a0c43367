// History store: file format and recovery, save rules, coalesced progress writes, the 300-record
// limit, and the trash round trip on real files (also with the vault on another volume).
#include "quicktransfer/history/history_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// One day in milliseconds, 86,400,000, the unit of the record timestamps.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Gives each test its own config and receive folders, a manual clock and an open store. The member
// order matters: config and receive are built from dir, and store, declared last, is destroyed
// before the clock and the directory it works with.
struct Fixture {
  TempDir dir;
  fs::path config = dir / "config";
  fs::path receive = dir / "Downloads";
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  std::shared_ptr<HistoryStore> store;

  Fixture() {
    fs::create_directories(config);
    fs::create_directories(receive);
    open();
  }
  void open() {
    // The fixture lets go of its old store before the new one is built. Without this line the new
    // store would read the folder while the old one still existed. Tests call open() again to act
    // out a restart.
    store.reset();
    // Without the background writer, so that moving the manual clock cannot race a write.
    store = HistoryStore::OpenHistoryStore(config, clock, PendingWrites::kOnNextSaveOnly);
  }
  // Reads the file from disk on each call, so a test can tell what was written from what the store
  // holds in memory.
  std::string file() const { return ReadFile(config / "quicktransfer-history.json"); }
};

// Builds a record without items. A test that passes 0 as the update time leaves it unset, which
// Save treats specially.
HistoryRecord record(std::string id, HistoryState state, std::int64_t updated,
                     bool outbound = false) {
  HistoryRecord r;
  r.ID = std::move(id);
  r.Outbound = outbound;
  r.PeerName = "Phone";
  // Uses r.ID because id has already been moved from.
  r.SessionID = "s-" + r.ID;
  r.State = state;
  r.UpdatedAtMilli = updated;
  return r;
}

// Describes a received file but does not create it; a test that needs the file on disk writes it
// separately. The size is whatever the caller passes, 3 by default, and is not measured.
HistoryItem fileItem(const fs::path& saved, std::string name = "", std::int64_t size = 3) {
  HistoryItem i;
  i.TransferID = "t-" + saved.filename().string();
  i.Kind = ItemKind::kFile;
  i.Name = name.empty() ? saved.filename().string() : std::move(name);
  i.SizeBytes = size;
  i.SavedPath = saved.string();
  return i;
}

// Fixes the file text to the byte, once with the optional fields filled and once with them left
// out.
TEST(HistoryRecordJSON, FileFormatIsExact) {
  HistoryRecord r = record("r1", HistoryState::kFailed, 1700000000123);
  // The quotes in the name and path check the escaping in three places: transferId, name and
  // savedPath.
  r.Items.push_back(fileItem("/tmp/a \"b\".txt", "a \"b\".txt", 5));
  r.ConfirmedBytes = 2;
  r.TotalBytes = 5;
  r.ErrorMessage = "Transfer failed before completion.";
  HistoryRecord bare = record("r2", HistoryState::kCompleted, 1);
  const std::string want = R"([
  {
    "id": "r1",
    "outbound": false,
    "peerName": "Phone",
    "sessionId": "s-r1",
    "items": [
      {
        "transferId": "t-a \"b\".txt",
        "kind": "file",
        "name": "a \"b\".txt",
        "sizeBytes": 5,
        "savedPath": "/tmp/a \"b\".txt"
      }
    ],
    "state": "FAILED",
    "confirmedBytes": 2,
    "totalBytes": 5,
    "updatedAtMilli": 1700000000123,
    "errorMessage": "Transfer failed before completion."
  },
  {
    "id": "r2",
    "outbound": false,
    "peerName": "Phone",
    "sessionId": "s-r2",
    "items": [],
    "state": "COMPLETED",
    "confirmedBytes": 0,
    "totalBytes": 0,
    "updatedAtMilli": 1
  }
])";
  // The second record shows that an empty errorMessage is left out, while an empty item list is
  // still written as [].
  EXPECT_EQ(EncodeHistoryRecords({&r, &bare}), want);
  auto back = DecodeHistoryRecords(want);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], r);
  EXPECT_EQ((*back)[1], bare);
  EXPECT_EQ(EncodeHistoryRecords({}), "[]");
}

TEST(HistoryRecordJSON, DecodingIgnoresUnknownKeysAndRefusesWrongTypes) {
  // Null is accepted for a list and for a number, and the unknown key may hold a nested object.
  auto ok = DecodeHistoryRecords(
      R"([{"id":"x","future":{"a":1},"items":null,"state":"COMPLETED","trashedAtMilli":null}])");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].ID, "x");
  struct Case {
    const char* text;
    const char* reason;
  };
  // One wrong value anywhere refuses the whole text, so a caller gets no partial list. The
  // fractional size is refused too; it is not rounded to 1 or 2.
  const Case bad[] = {
      {R"({"id":"x"})", "not an array"},
      {R"([{"id":5}])", "id is a number"},
      {R"([{"id":"x","totalBytes":1.5}])", "fractional size"},
      {R"([{"id":"x","items":[3]}])", "item not an object"},
      {R"([1])", "record not an object"},
      {"[", "truncated"},
  };
  for (const auto& c : bad) EXPECT_FALSE(DecodeHistoryRecords(c.text)) << c.reason;
}

TEST(HistoryRecord, DaysRemainingAndPrimaryName) {
  HistoryRecord r = record("r", HistoryState::kCompleted, 1);
  const std::int64_t t = 1'700'000'000'000;
  EXPECT_EQ(r.DaysRemainingInTrash(t), 0) << "not trashed";
  r.TrashedAtMilli = t;
  EXPECT_EQ(r.DaysRemainingInTrash(t), 30);
  // One millisecond after trashing, 30 days less 1 ms remain, and the partial day counts as a
  // whole one.
  EXPECT_EQ(r.DaysRemainingInTrash(t + 1), 30) << "29.99 days round up";
  EXPECT_EQ(r.DaysRemainingInTrash(t + kDay), 29);
  EXPECT_EQ(r.DaysRemainingInTrash(t + 30 * kDay - 1), 1) << "less than a day left";
  EXPECT_EQ(r.DaysRemainingInTrash(t + 30 * kDay), 0);
  EXPECT_EQ(r.PrimaryName(), "Phone");
  // An item without a name is passed over, so the peer name is used just as it is for an empty
  // list.
  r.Items.push_back(HistoryItem{});
  EXPECT_EQ(r.PrimaryName(), "Phone") << "first item without a name";
  r.Items[0].Name = "a.txt";
  EXPECT_EQ(r.PrimaryName(), "a.txt");
}

TEST(HistoryStoreHelpers, SanitizeVaultSegment) {
  struct Case {
    std::string in, want;
  };
  // Each unaccepted character becomes one underscore, counted by character and not by byte: the
  // two bytes of an accented e give one, and so do the four bytes of the emoji. Full stops are
  // replaced as well, so ".." cannot survive as a path segment. An empty id still needs a folder
  // name and gets "item".
  const Case cases[] = {
      {"", "item"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"a/b\\c..d", "a_b_c__d"},
      {"r\xC3\xA9sum\xC3\xA9", "r_sum_"},
      {"\xF0\x9F\x98\x80x", "_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeVaultSegment(c.in), c.want) << c.in;
}

TEST(HistoryStoreHelpers, RestoreNameIsTheLastComponent) {
  struct Case {
    std::string in, want;
  };
  // A trailing slash is dropped before the last component is taken, so "Album/" gives "Album" and
  // not an empty name.
  const Case cases[] = {
      {"notes.txt", "notes.txt"},
      {"sub/a.tar.gz", "a.tar.gz"},
      {"Album/", "Album"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(restoreName(c.in), c.want) << c.in;
}

// A restore beside a newer item of the same name takes the same keep-both name a received item
// would: a leading full stop is no extension, and a long name is cut to fit 255 bytes.
TEST(HistoryStore, RestoreUsesKeepBothNames) {
  Fixture f;
  // With ".md" this makes 252 + 3 = 255 bytes, so the name is already at the limit before a number
  // is added.
  const std::string longStem(252, 'n');
  WriteFile(f.receive / ".bashrc", "old rc");
  WriteFile(f.receive / (longStem + ".md"), "old long");
  HistoryRecord r = record("rec", HistoryState::kCompleted, 10);
  r.Items = {fileItem(f.receive / ".bashrc"), fileItem(f.receive / (longStem + ".md"))};
  ASSERT_TRUE(f.store->Save(r));
  ASSERT_TRUE(f.store->DeleteOrTrash(r.ID));
  // Trashing has moved the old files away, so the same names are free to be taken by newer files
  // before the restore.
  WriteFile(f.receive / ".bashrc", "new rc");
  WriteFile(f.receive / (longStem + ".md"), "new long");

  ASSERT_TRUE(f.store->Restore(r.ID));
  // The suffix " (1)" needs 4 bytes, so the stem shrinks from 252 to 248: 248 + 4 + 3 = 255. The
  // extension is kept whole.
  const std::string cutLong = std::string(248, 'n') + " (1).md";
  ASSERT_EQ(cutLong.size(), 255u);
  EXPECT_EQ(ReadFile(f.receive / ".bashrc (1)"), "old rc");
  EXPECT_EQ(ReadFile(f.receive / cutLong), "old long");
  EXPECT_EQ(ReadFile(f.receive / ".bashrc"), "new rc");
  auto back = f.store->List();
  ASSERT_EQ(back.size(), 1u);
  // The record has to follow the file to its new name; the old path now belongs to the newer file.
  EXPECT_EQ(back[0].Items[0].SavedPath, (f.receive / ".bashrc (1)").string());
  EXPECT_EQ(back[0].Items[1].SavedPath, (f.receive / cutLong).string());
}

// A transfer cannot go on after a restart, so WAITING and RUNNING records found at opening are
// turned into interrupted ones.
TEST(HistoryStore, ActiveRecordsReopenInterrupted) {
  Fixture f;
  // Written straight to disk, past the open store, so that the reopening below finds active states
  // in the file.
  WriteFile(f.config / "quicktransfer-history.json",
            R"([{"id":"run","state":"RUNNING","confirmedBytes":7,"updatedAtMilli":5},
                {"id":"done","state":"COMPLETED","updatedAtMilli":4},
                {"id":"wait","state":"WAITING","updatedAtMilli":3}])");
  // Set before reopening, because the interrupted records take their new update time from this
  // clock.
  f.clock->Set(common::FromUnixMilli(1'800'000'000'000));
  f.open();
  auto list = f.store->List();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& r : list) {
    // The finished record keeps its state and its old time of 4, so opening does not make it look
    // recent.
    if (r.ID == "done") {
      EXPECT_EQ(r.State, HistoryState::kCompleted);
      EXPECT_EQ(r.UpdatedAtMilli, 4);
      continue;
    }
    EXPECT_EQ(r.State, HistoryState::kInterrupted) << r.ID;
    EXPECT_EQ(r.ErrorMessage,
              "App closed before transfer finished. Send again with a new approval.");
    EXPECT_EQ(r.UpdatedAtMilli, 1'800'000'000'000);
  }
  // The change is saved during opening and not just held in memory.
  EXPECT_EQ(f.file().find("RUNNING"), std::string::npos) << "file rewritten";
  // The progress made before the interruption is kept, not reset to 0.
  EXPECT_NE(f.file().find("\"confirmedBytes\": 7"), std::string::npos);
}

TEST(HistoryStore, UnusableFilesStartEmptyAndAreLeftAlone) {
  // Four ways to be unusable: an empty file, text that is not JSON, JSON that is not an array, and
  // an array whose record has an id of the wrong type.
  for (std::string content : {"", "not json", "{\"id\":1}", "[{\"id\":3}]"}) {
    Fixture f;
    WriteFile(f.config / "quicktransfer-history.json", content);
    f.open();
    EXPECT_TRUE(f.store->List().empty()) << content;
    // Opening does not overwrite content it could not read, so the user can still rescue it until
    // something is saved.
    EXPECT_EQ(f.file(), content) << "left as it is until the next write";
    ASSERT_TRUE(f.store->Save(record("n", HistoryState::kCompleted, 1)));
    EXPECT_EQ(DecodeHistoryRecords(f.file())->size(), 1u) << content;
  }
}

TEST(HistoryStore, ACrashBetweenWriteAndRenameKeepsTheOldFile) {
  Fixture f;
  ASSERT_TRUE(f.store->Save(record("old", HistoryState::kCompleted, 1)));
  const std::string before = f.file();
  // The store is closed first, so that nothing it writes on closing can disturb the leftover
  // planted next.
  f.store.reset();
  // The process died after writing part of the temporary sibling and before renaming it.
  WriteFile(f.config / "quicktransfer-history.json.tmp", before.substr(0, before.size() / 2));
  // Loading must take the real file and ignore the half-written sibling beside it.
  f.open();
  ASSERT_EQ(f.store->List().size(), 1u);
  EXPECT_EQ(f.store->List()[0].ID, "old");
  // The next write replaces the leftover and the file, whole.
  ASSERT_TRUE(f.store->Save(record("new", HistoryState::kCompleted, 2)));
  EXPECT_EQ(DecodeHistoryRecords(f.file())->size(), 2u);
  EXPECT_FALSE(fs::exists(f.config / "quicktransfer-history.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((f.config / "quicktransfer-history.json").c_str(), &st), 0);
  // Only the owner may read and write the file, and the mode must hold after the temporary file
  // has been renamed into place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Covers two rules: a finished record does not go back to an active state, and the store adjusts
// certain fields before it keeps a record.
TEST(HistoryStore, SaveRules) {
  Fixture f;
  ASSERT_TRUE(f.store->Save(record("r", HistoryState::kCompleted, 10)));
  // The newer time of 20 does not help. Save reports success but drops the late update, so both
  // the state and the time stay as they were.
  ASSERT_TRUE(f.store->Save(record("r", HistoryState::kRunning, 20)));
  EXPECT_EQ(f.store->List()[0].State, HistoryState::kCompleted) << "finished never becomes active";
  EXPECT_EQ(f.store->List()[0].UpdatedAtMilli, 10);

  HistoryRecord text = record("t", HistoryState::kCompleted, 0);
  HistoryItem ti;
  ti.Kind = ItemKind::kText;
  // A shared text has its content as its name. The store swaps it for a fixed label and clears the
  // path, so the message itself does not end up in the history.
  ti.Name = "hello there";
  ti.SavedPath = "/somewhere";
  ti.SizeBytes = 11;
  text.Items = {ti, fileItem(f.receive / "a.bin", "", 4)};
  ASSERT_TRUE(f.store->Save(text));
  // Looked up by id because the list also holds record "r" from the first half.
  HistoryRecord got;
  for (const auto& r : f.store->List()) {
    if (r.ID == "t") got = r;
  }
  EXPECT_EQ(got.Items[0].Name, "Shared text");
  EXPECT_EQ(got.Items[0].SavedPath, "");
  // TotalBytes was left at 0, so the store fills in the sum of the item sizes, 11 + 4 = 15.
  EXPECT_EQ(got.TotalBytes, 15);
  // An update time of 0 counts as unset and is replaced by the current time.
  EXPECT_EQ(got.UpdatedAtMilli, f.clock->NowMilli());
}

// A caller may save its own copy of a record after the user has trashed it. That copy knows
// nothing of the trash, and the store must keep its own trash mark.
TEST(HistoryStore, RewriteDoesNotTakeARecordOutOfTheTrash) {
  Fixture f;
  WriteFile(f.receive / "a.txt", "abc");
  HistoryRecord r = record("r", HistoryState::kCompleted, 10);
  r.Items.push_back(fileItem(f.receive / "a.txt"));
  ASSERT_TRUE(f.store->Save(r));
  ASSERT_EQ(f.store->DeleteOrTrash("r"), true);
  const auto trashedAt = f.store->ListTrashed()[0].TrashedAtMilli;
  // r still has TrashedAtMilli at 0 and the old SavedPath; taking it as it stands would put the
  // record back in the normal list.
  r.ErrorMessage = "rewritten";
  ASSERT_TRUE(f.store->Save(r));
  ASSERT_EQ(f.store->ListTrashed().size(), 1u);
  EXPECT_EQ(f.store->ListTrashed()[0].TrashedAtMilli, trashedAt);
  EXPECT_TRUE(f.store->List().empty());
}

// Steps the manual clock through the one-second limit and compares the file with memory after each
// save. A change in progress alone may wait; a new record or a finished state may not.
TEST(HistoryStore, ProgressWritesAreCoalescedToOncePerSecond) {
  Fixture f;
  // Returns -1 when the file cannot be read or is empty, which no expected count matches.
  auto confirmedInFile = [&f] {
    auto recs = DecodeHistoryRecords(f.file());
    return recs && !recs->empty() ? (*recs)[0].ConfirmedBytes : -1;
  };
  HistoryRecord r = record("r", HistoryState::kRunning, 0);
  r.TotalBytes = 100;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 0) << "a new record is written at once";
  f.clock->Advance(1s);
  r.ConfirmedBytes = 10;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 10) << "a second after the last write";
  // The last write was at the previous step, so 999 ms have passed and the limit is not yet
  // reached.
  f.clock->Advance(999ms);
  r.ConfirmedBytes = 20;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 10) << "within the second: memory only";
  EXPECT_EQ(f.store->List()[0].ConfirmedBytes, 20) << "the in-memory record is current";
  // Together with the 999 ms this makes exactly 1000 ms since the last write, which is enough. The
  // save that stayed in memory did not restart the second.
  f.clock->Advance(1ms);
  r.ConfirmedBytes = 30;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 30);
  // The clock has not moved since 30 was written, so 40 stays pending until the flush.
  r.ConfirmedBytes = 40;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 30);
  ASSERT_TRUE(f.store->Flush());
  EXPECT_EQ(confirmedInFile(), 40) << "flush writes the pending update";
  r.ConfirmedBytes = 50;
  ASSERT_TRUE(f.store->Save(r));
  // The clock still stands where it was, so the new state is what forces this write, and it
  // carries the progress along.
  r.State = HistoryState::kCompleted;
  r.ConfirmedBytes = 100;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_EQ(confirmedInFile(), 100) << "a finished state is written at once";
}

TEST(HistoryStore, ClosingWritesThePendingUpdate) {
  Fixture f;
  HistoryRecord r = record("r", HistoryState::kWaiting, 0);
  ASSERT_TRUE(f.store->Save(r));
  // Going from waiting to running changes the state, and this too is written without waiting for
  // the second to pass.
  r.State = HistoryState::kRunning;
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_NE(f.file().find("RUNNING"), std::string::npos) << "a new state is written at once";
  r.ConfirmedBytes = 77;
  ASSERT_TRUE(f.store->Save(r));
  // The value 77 is still pending here, as no time has passed; closing must not lose it.
  f.store->Close();
  EXPECT_NE(f.file().find("\"confirmedBytes\": 77"), std::string::npos);
  r.ConfirmedBytes = 78;
  // After closing there is no later moment at which a pending update would be written, so holding
  // this save back would lose it.
  ASSERT_TRUE(f.store->Save(r));
  EXPECT_NE(f.file().find("\"confirmedBytes\": 78"), std::string::npos)
      << "after closing every save goes to disk";
}

// The limit takes effect when the file is written, while the vault folder of a dropped record is
// cleared at the next opening.
TEST(HistoryStore, FileKeepsThe300NewestAndOrphanVaultsGoAtRestart) {
  Fixture f;
  // The oldest record is trashed, so it owns a vault folder.
  WriteFile(f.receive / "old.txt", "old");
  // Its update time of 1 is below the 100 to 399 used in the loop, so it is the first to go.
  HistoryRecord oldest = record("oldest", HistoryState::kCompleted, 1);
  oldest.Items.push_back(fileItem(f.receive / "old.txt"));
  ASSERT_TRUE(f.store->Save(oldest));
  ASSERT_EQ(f.store->DeleteOrTrash("oldest"), true);
  ASSERT_TRUE(fs::exists(f.config / "trash" / "oldest"));
  // These make 301 records with the trashed one, one more than the file keeps.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(f.store->Save(record("r" + std::to_string(i), HistoryState::kCompleted, 100 + i)));
  }
  auto inFile = DecodeHistoryRecords(f.file());
  ASSERT_TRUE(inFile);
  ASSERT_EQ(inFile->size(), 300u);
  EXPECT_EQ(inFile->front().ID, "r299") << "newest first";
  EXPECT_EQ(inFile->back().ID, "r0");
  // The new store knows just the 300 records in the file, so the folder "oldest" no longer has an
  // owner.
  f.open();
  EXPECT_EQ(f.store->List().size(), 300u);
  EXPECT_TRUE(f.store->ListTrashed().empty());
  EXPECT_FALSE(fs::exists(f.config / "trash" / "oldest")) << "orphan vault removed";
}

TEST(HistoryStore, ListOrder) {
  Fixture f;
  ASSERT_TRUE(f.store->Save(record("b", HistoryState::kCompleted, 5)));
  ASSERT_TRUE(f.store->Save(record("a", HistoryState::kCompleted, 5)));
  ASSERT_TRUE(f.store->Save(record("c", HistoryState::kCompleted, 9)));
  std::vector<std::string> ids;
  for (const auto& r : f.store->List()) ids.push_back(r.ID);
  // The latest update comes first. The two records that share time 5 are ordered by id, although
  // "b" was saved before "a".
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

// The whole trash round trip, with the vault on the same volume and on another one.
class TrashRoundTrip : public ::testing::TestWithParam<bool> {};

// Follows one record with two files and a folder from the receive folder into the vault, through a
// restart and back again, with a name clash on the way.
TEST_P(TrashRoundTrip, TrashAndRestoreRealFiles) {
  const bool otherVolume = GetParam();
  Fixture f;
  TempDir shmDir;  // placeholder when the vault stays local
  fs::path vaultRoot;
  if (otherVolume) {
    // Different device numbers mean different volumes. A plain rename fails between them, so the
    // move has to copy and then remove; where both paths share a device the test would prove
    // nothing and is skipped.
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(f.dir.path().c_str(), &a) != 0 ||
        a.st_dev == b.st_dev) {
      GTEST_SKIP() << "no second volume here";
    }
    // This folder lies outside the fixture's own directory, so the end of the test removes it
    // separately.
    vaultRoot = fs::path("/dev/shm") / ("kestrava-history-" + f.dir.path().filename().string());
    fs::create_directories(vaultRoot);
    // Moving config moves the trash folder and the history file with it; the store picks up the
    // new path when it is reopened.
    f.config = vaultRoot;
    f.open();
  }
  WriteFile(f.receive / "photo (1).jpg", "jpeg");
  WriteFile(f.receive / "notes.txt", "mine");
  fs::create_directories(f.receive / "Album" / "sub");
  WriteFile(f.receive / "Album" / "sub" / "x.bin", "xx");

  HistoryRecord r = record("0f8fad5b-d9cb-469f-a165-70867728950e", HistoryState::kCompleted, 10);
  // The first file is saved as "photo (1).jpg" but its item is called "photo.jpg", which lets the
  // restore show which of the two names it uses.
  r.Items = {fileItem(f.receive / "photo (1).jpg", "photo.jpg"),
             fileItem(f.receive / "notes.txt"), fileItem(f.receive / "Album")};
  r.Items[2].Kind = ItemKind::kFolder;
  ASSERT_TRUE(f.store->Save(r));
  f.clock->Advance(1h);
  auto trashed = f.store->DeleteOrTrash(r.ID);
  ASSERT_TRUE(trashed);
  EXPECT_TRUE(*trashed);

  // Inside the record's folder each item has a subfolder named after its index, so two items with
  // the same file name cannot collide. The id has nothing to replace and is used unchanged as the
  // folder name.
  const fs::path vault = f.config / "trash" / r.ID;
  EXPECT_EQ(ReadFile(vault / "0" / "photo (1).jpg"), "jpeg");
  EXPECT_EQ(ReadFile(vault / "1" / "notes.txt"), "mine");
  EXPECT_EQ(ReadFile(vault / "2" / "Album" / "sub" / "x.bin"), "xx");
  EXPECT_FALSE(fs::exists(f.receive / "Album"));
  auto listed = f.store->ListTrashed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].TrashedAtMilli, f.clock->NowMilli());
  // While in the trash an item has no SavedPath. TrashedPath says where it is now and OriginalDir
  // where it must return.
  EXPECT_EQ(listed[0].Items[1].SavedPath, "");
  EXPECT_EQ(listed[0].Items[1].TrashedPath, (vault / "1" / "notes.txt").string());
  EXPECT_EQ(listed[0].Items[1].OriginalDir, f.receive.string());
  EXPECT_TRUE(f.store->List().empty());

  // The survivors of a restart are the same.
  f.open();
  ASSERT_EQ(f.store->ListTrashed().size(), 1u);

  // Meanwhile the user saved another notes.txt.
  WriteFile(f.receive / "notes.txt", "newer");
  ASSERT_TRUE(f.store->Restore(r.ID));
  auto back = f.store->List();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].TrashedAtMilli, 0);
  EXPECT_EQ(back[0].Items[0].SavedPath, (f.receive / "photo.jpg").string())
      << "restored under the item's own name";
  // The newer notes.txt keeps its name and the restored one gives way, so neither content is lost.
  EXPECT_EQ(back[0].Items[1].SavedPath, (f.receive / "notes (1).txt").string());
  EXPECT_EQ(ReadFile(f.receive / "photo.jpg"), "jpeg");
  EXPECT_EQ(ReadFile(f.receive / "notes (1).txt"), "mine");
  EXPECT_EQ(ReadFile(f.receive / "notes.txt"), "newer");
  EXPECT_EQ(ReadFile(f.receive / "Album" / "sub" / "x.bin"), "xx");
  // The trash fields must be cleared, or the record would still point into a vault folder that is
  // gone.
  for (const auto& item : back[0].Items) {
    EXPECT_EQ(item.TrashedPath, "");
    EXPECT_EQ(item.OriginalDir, "");
  }
  EXPECT_FALSE(fs::exists(vault));
  if (!vaultRoot.empty()) fs::remove_all(vaultRoot);
}

// The name function makes the two runs show up as SameVolume and OtherVolume in the test output.
INSTANTIATE_TEST_SUITE_P(Vault, TrashRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherVolume" : "SameVolume"; });

// A record moves to the trash only if a received file can move with it. Otherwise it is simply
// forgotten, which the result false reports.
TEST(HistoryStore, TrashWithNothingToMoveForgetsTheRecord) {
  Fixture f;
  WriteFile(f.receive / "src.txt", "keep me");
  // Marked as outbound: its path names the user's own source file, which must stay where it is.
  HistoryRecord out = record("out", HistoryState::kCompleted, 1, true);
  out.Items.push_back(fileItem(f.receive / "src.txt"));
  HistoryRecord gone = record("gone", HistoryState::kFailed, 2);
  // This file is never created, as if the user had deleted it after the transfer.
  gone.Items.push_back(fileItem(f.receive / "deleted-by-user.txt"));
  ASSERT_TRUE(f.store->Save(out));
  ASSERT_TRUE(f.store->Save(gone));
  // The comparison holds only for a result that has a value, so it also proves that no error was
  // returned.
  EXPECT_EQ(f.store->DeleteOrTrash("out"), false);
  EXPECT_EQ(ReadFile(f.receive / "src.txt"), "keep me") << "a send's source is never touched";
  EXPECT_EQ(f.store->DeleteOrTrash("gone"), false);
  EXPECT_EQ(f.store->DeleteOrTrash("unknown"), false);
  EXPECT_TRUE(f.store->List().empty());
  EXPECT_TRUE(f.store->ListTrashed().empty());
}

// The two calls that name one record and may remove files refuse an active one with an error. The
// other calls below report success and leave it in place.
TEST(HistoryStore, ActiveRecordsAreProtected) {
  Fixture f;
  ASSERT_TRUE(f.store->Save(record("a", HistoryState::kRunning, 1)));
  auto t = f.store->DeleteOrTrash("a");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "cannot move an active transfer record to trash");
  auto d = f.store->Delete("a");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "cannot delete an active transfer record");
  EXPECT_TRUE(f.store->DeleteRecordOnly("a"));
  EXPECT_TRUE(f.store->ClearFinishedRecordsOnly());
  EXPECT_TRUE(f.store->MoveAllFinishedToTrash());
  ASSERT_EQ(f.store->List().size(), 1u);
  // Deleting an id that does not exist is a success, so the call can be repeated.
  EXPECT_TRUE(f.store->Delete("unknown"));
}

TEST(HistoryStore, BulkOperations) {
  Fixture f;
  WriteFile(f.receive / "in.txt", "in");
  HistoryRecord in = record("in", HistoryState::kCompleted, 1);
  in.Items.push_back(fileItem(f.receive / "in.txt"));
  ASSERT_TRUE(f.store->Save(in));
  // An outbound record without files, so the bulk move forgets it and does not put it in the
  // trash.
  ASSERT_TRUE(f.store->Save(record("out", HistoryState::kCompleted, 2, true)));
  ASSERT_TRUE(f.store->Save(record("run", HistoryState::kRunning, 3)));
  ASSERT_TRUE(f.store->MoveAllFinishedToTrash());
  // Of the three records, "in" is trashed, "out" is dropped and "run" stays listed.
  EXPECT_EQ(f.store->ListTrashed().size(), 1u);
  ASSERT_EQ(f.store->List().size(), 1u);
  EXPECT_EQ(f.store->List()[0].ID, "run");

  ASSERT_TRUE(f.store->RestoreAll());
  EXPECT_EQ(ReadFile(f.receive / "in.txt"), "in");
  // These are "in", now restored, and "run"; "out" cannot come back because it was forgotten.
  EXPECT_EQ(f.store->List().size(), 2u);

  // Removes "in" but not "run", and leaves the received file on disk.
  ASSERT_TRUE(f.store->ClearFinishedRecordsOnly());
  ASSERT_EQ(f.store->List().size(), 1u);
  EXPECT_EQ(ReadFile(f.receive / "in.txt"), "in") << "files stay";
}

TEST(HistoryStore, DeleteAndEmptyTrashPurgeOnlyTheVault) {
  Fixture f;
  for (const char* id : {"one", "two"}) {
    WriteFile(f.receive / (std::string(id) + ".txt"), id);
    HistoryRecord r = record(id, HistoryState::kCompleted, 1);
    r.Items.push_back(fileItem(f.receive / (std::string(id) + ".txt")));
    ASSERT_TRUE(f.store->Save(r));
    ASSERT_EQ(f.store->DeleteOrTrash(id), true);
  }
  WriteFile(f.receive / "kept.txt", "k");
  HistoryRecord kept = record("kept", HistoryState::kCompleted, 1);
  kept.Items.push_back(fileItem(f.receive / "kept.txt"));
  ASSERT_TRUE(f.store->Save(kept));
  // A file that no record owns. Deleting a single record must not touch it, but emptying the trash
  // must remove it.
  WriteFile(f.config / "trash" / "stray", "nobody's");

  // For a trashed record, Delete removes its vault folder for good and leaves the neighbouring one
  // alone.
  ASSERT_TRUE(f.store->Delete("one"));
  EXPECT_FALSE(fs::exists(f.config / "trash" / "one"));
  EXPECT_TRUE(fs::exists(f.config / "trash" / "two"));
  // This record is not in the trash, so Delete forgets it and keeps the received file.
  ASSERT_TRUE(f.store->Delete("kept"));
  EXPECT_EQ(ReadFile(f.receive / "kept.txt"), "k") << "receive folder untouched";

  ASSERT_TRUE(f.store->EmptyTrash());
  EXPECT_TRUE(f.store->ListTrashed().empty());
  // The trash folder itself stays; its contents go, including the stray file.
  EXPECT_TRUE(fs::is_directory(f.config / "trash"));
  EXPECT_TRUE(fs::is_empty(f.config / "trash"));
}

TEST(HistoryStore, TrashExpiresAfter30DaysAtStartUp) {
  Fixture f;
  for (const char* id : {"early", "late"}) {
    WriteFile(f.receive / (std::string(id) + ".txt"), id);
    HistoryRecord r = record(id, HistoryState::kCompleted, 1);
    r.Items.push_back(fileItem(f.receive / (std::string(id) + ".txt")));
    ASSERT_TRUE(f.store->Save(r));
    ASSERT_EQ(f.store->DeleteOrTrash(id), true);
    // Puts "early" into the trash 1 ms before "late". After the loop they are 2 ms and 1 ms old,
    // so a further 30 days less 2 ms makes "early" exactly 30 days old and leaves "late" 1 ms
    // short.
    f.clock->Advance(1ms);
  }
  f.clock->Advance(std::chrono::milliseconds(30 * kDay - 2));  // "early" is exactly 30 days old
  // Expired records are purged during opening. An age of exactly 30 days already counts as
  // expired.
  f.open();
  auto left = f.store->ListTrashed();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "late");
  EXPECT_FALSE(fs::exists(f.config / "trash" / "early"));
  EXPECT_TRUE(fs::exists(f.config / "trash" / "late"));
  EXPECT_EQ(left[0].DaysRemainingInTrash(f.clock->NowMilli()), 1);
}

TEST(HistoryStore, TrashedRecordWithoutVaultItemsIsDroppedAtPurge) {
  Fixture f;
  HistoryRecord r = record("odd", HistoryState::kCompleted, 1);
  // The mark is set by hand and not through DeleteOrTrash, so no vault folder exists for this
  // record.
  r.TrashedAtMilli = f.clock->NowMilli();
  ASSERT_TRUE(f.store->Save(r));
  // The given time equals the trash time, so the age is 0 and far from expiry. The record goes
  // because it has nothing in the vault that could be restored.
  f.store->PurgeExpiredTrash(f.clock->NowMilli(), kTrashRetention);
  EXPECT_TRUE(f.store->ListTrashed().empty());
}

TEST(HistoryStore, InMemoryStoreWritesNothing) {
  TempDir cwd;
  // An empty config path selects a store that lives in memory alone.
  auto store = HistoryStore::OpenHistoryStore({}, std::make_shared<common::ManualClock>());
  ASSERT_TRUE(store->Save(record("r", HistoryState::kRunning, 1)));
  ASSERT_TRUE(store->Save(record("r", HistoryState::kRunning, 2)));
  EXPECT_EQ(store->List().size(), 1u);
  EXPECT_TRUE(store->FilePath().empty());
  // The rule for active records applies in the same way without a file behind the store.
  EXPECT_EQ(store->DeleteOrTrash("r").error().Text(),
            "cannot move an active transfer record to trash");
}

}  // namespace
}  // namespace kestrava::quicktransfer
