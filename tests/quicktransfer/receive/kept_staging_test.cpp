// Kept staging: when a break keeps what was staged, the caps, the lifetime, who may resume and
// without asking, the offset a grant carries, the index on disk, the sweep at start, and the check
// of kept bytes against the digest of what was acknowledged.
#include "quicktransfer/receive/kept_staging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/sha256.hpp"
#include "quicktransfer/receive/kept_check.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/receive/staging_layout.hpp"
#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Checks the rules that let a broken transfer continue later, first as plain decisions on values
// and then on real folders. DecideKeep and EvictForKeep settle whether staging is kept and what
// makes room for it; KeptExpired, MayResume, ApprovesAgain and GrantedOffset settle who may
// continue, and from where. The index written beside the staged bytes carries these facts across a
// restart: SweepStaging reads it at start, and CheckKeptStaging rereads the bytes up to its offset
// before they count. Times are passed in as milliseconds, so no test here waits for one to pass.
constexpr std::int64_t kHour = 3'600'000;
// 64 hex digits is the length of a SHA-256 digest, which the index decoder insists on for the
// certificate. Two different values are enough to tell one sender from another.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

TEST(DecideKeep, OnlyABreakOfAResumingSenderWithSomethingLeftKeeps) {
  // The baseline is a case that is kept: a resuming sender lost its connection with 10 of 100
  // bytes staged.
  const KeepFacts keep{true, true, false, false, 10, 100};
  struct Case {
    const char* why;
    KeepFacts facts;
    KeepVerdict want;
  };
  // Copies the baseline and changes one fact, so each verdict below can be traced to that single
  // change.
  auto with = [&](auto change) {
    KeepFacts f = keep;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"a break of a resuming sender", keep, KeepVerdict::kKeep},
      {"no resume flag", with([](KeepFacts& f) { f.asksResume = false; }), KeepVerdict::kNoResume},
      {"a protocol, storage or digest failure", with([](KeepFacts& f) { f.connectionLost = false; }),
       KeepVerdict::kNotABreak},
      {"cancelled", with([](KeepFacts& f) { f.cancelled = true; }), KeepVerdict::kNotABreak},
      {"nothing staged", with([](KeepFacts& f) { f.offset = 0; }), KeepVerdict::kNothingStaged},
      {"everything staged", with([](KeepFacts& f) { f.offset = 100; }),
       KeepVerdict::kNothingStaged},
      {"the folder changed", with([](KeepFacts& f) { f.folderChanged = true; }),
       KeepVerdict::kFolderChanged},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideKeep(c.facts), c.want) << c.why;
}

// Builds a valid index around an offset and a break time. The total is one byte more than the
// offset, the smallest transfer that still has something left, and the approval lies one
// millisecond before the break. An empty certificate stands for an anonymous sender.
KeptIndex Index(std::int64_t offset, std::int64_t brokeAt, std::string cert = kDigestB) {
  KeptIndex k;
  k.manifestSha256 = kDigestA;
  k.transferId = "t";
  k.certSha256 = std::move(cert);
  k.historyId = "h";
  k.receiveDir = "/r";
  k.totalBytes = offset + 1;
  k.offset = offset;
  k.prefixSha256 = kDigestA;
  k.approvedAtMilli = brokeAt - 1;
  k.keptAtMilli = brokeAt;
  k.brokeAtMilli = brokeAt;
  return k;
}

// The byte cap and the count cap each make the oldest break go first; one larger than the cap
// alone is never kept, and a quarter of a small volume is the cap.
TEST(EvictForKeep, OldestGoFirstUntilBothCapsHold) {
  // Sizes 40, 30 and 20 add up to 90. By break time the order is b (1), c (2), a (3), which
  // differs from their order in the list, so evicting by position would fail.
  const KeptIndex a = Index(40, 3), b = Index(30, 1), c = Index(20, 2);
  const std::vector<const KeptIndex*> three = {&a, &b, &c};
  struct Case {
    const char* why;
    std::int64_t incoming;
    std::int64_t cap;
    // Positions to drop, oldest break first. Position 3 is one past the last kept entry and stands
    // for the incoming one itself, which cannot be kept.
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"fits", 10, 100, {}},
      {"one oldest out", 20, 100, {1}},
      {"two out, oldest first", 50, 100, {1, 2}},
      {"larger than the cap alone", 101, 100, {0, 1, 2, 3}},
  };
  // With 10 incoming the sum is exactly 100 and still fits. With 20 it is 110, and dropping b
  // leaves 80. With 50 it is 140; dropping b leaves 110, still too much, and dropping c leaves 90.
  for (const Case& c2 : cases) {
    EXPECT_EQ(EvictForKeep(three, c2.incoming, c2.cap), c2.want) << c2.why;
  }
  std::vector<KeptIndex> many;
  // Break times fall from 100 downwards, so the last entry is the oldest. The entries are one byte
  // each against a cap of 1000, so only the count can force one out.
  for (int i = 0; i < static_cast<int>(kMaxKeptStaging); ++i) many.push_back(Index(1, 100 - i));
  std::vector<const KeptIndex*> full;
  for (const KeptIndex& k : many) full.push_back(&k);
  EXPECT_EQ(EvictForKeep(full, 1, 1'000), std::vector<std::size_t>{kMaxKeptStaging - 1})
      << "a ninth pushes out the oldest";
  // A volume size of 0 gives the full fixed cap, not a cap of zero. A quarter of 100 GiB is 25 GiB
  // and applies; a quarter of 1 TiB is 256 GiB, where the fixed cap is the lower one.
  EXPECT_EQ(KeptStagingCap(0), kKeptStagingCapBytes);
  EXPECT_EQ(KeptStagingCap(std::int64_t{100} << 30), std::int64_t{25} << 30);
  EXPECT_EQ(KeptStagingCap(std::int64_t{1} << 40), kKeptStagingCapBytes);
}

TEST(KeptStaging, LifetimeApprovalAgainAndWhoMayResume) {
  const std::int64_t broke = 1'000 * kHour;
  const KeptIndex k = Index(10, broke);
  // The lifetime ends at exactly 24 hours: one millisecond earlier the staging is still good.
  EXPECT_FALSE(KeptExpired(k, broke + 24 * kHour - 1));
  EXPECT_TRUE(KeptExpired(k, broke + 24 * kHour));
  KeptIndex killed = k;
  killed.brokeAtMilli = 0;  // a receiver killed mid-stream: the index's own time counts
  // The index was written an hour before the reference time, so its 24 hours are over at 23 hours
  // past it.
  killed.keptAtMilli = broke - kHour;
  EXPECT_TRUE(KeptExpired(killed, broke + 23 * kHour));

  const std::int64_t tenMinutes = 600'000;
  struct Case {
    const char* why;
    KeptIndex kept;
    std::string cert;
    std::int64_t now;
    bool approves;
  };
  KeptIndex neverApproved = k;
  neverApproved.approvedAtMilli = 0;
  // The approval lies one millisecond before the break, so the accepted case at the break plus ten
  // minutes shows that the window runs from the break, with its last millisecond included.
  const Case cases[] = {
      {"same sender within 10 min", k, kDigestB, broke + tenMinutes, true},
      {"one ms late", k, kDigestB, broke + tenMinutes + 1, false},
      {"another sender", k, kDigestA, broke + 1, false},
      {"anonymous staging", Index(10, broke, ""), "", broke + 1, false},
      {"never approved", neverApproved, kDigestB, broke + 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ApprovesAgain(c.kept, c.cert, c.now), c.approves) << c.why;

  EXPECT_TRUE(MayResume(k, true, kDigestB));
  EXPECT_FALSE(MayResume(k, true, kDigestA)) << "bound to another certificate";
  EXPECT_FALSE(MayResume(k, true, "")) << "an unproven sender for bound staging";
  EXPECT_FALSE(MayResume(k, false, kDigestB)) << "a sender that does not resume";
  // Anonymous staging may be resumed, but as the table above shows it never skips the question to
  // the user: without a certificate nothing proves it is the same sender.
  EXPECT_TRUE(MayResume(Index(10, broke, ""), true, "")) << "anonymous staging, any resumer";
}

TEST(GrantedOffset, OnlyACheckedResumeGrantsMoreThanZero) {
  // The kept offset is granted only when the sender resumes and the check has finished well. In
  // the other cases the grant is 0 and the sender starts from the beginning, which costs time but
  // cannot build on unchecked bytes.
  EXPECT_EQ(GrantedOffset(true, KeptCheck::kGood, 42), 42);
  EXPECT_EQ(GrantedOffset(false, KeptCheck::kGood, 42), 0);
  EXPECT_EQ(GrantedOffset(true, KeptCheck::kChecking, 42), 0);
  EXPECT_EQ(GrantedOffset(true, KeptCheck::kBad, 42), 0);
  EXPECT_EQ(GrantedOffset(true, KeptCheck::kNone, 42), 0);
}

TEST(KeptIndexJSON, RoundTripsAndRefusesWhatCannotBe) {
  KeptIndex k = Index(10, 5'000);
  k.decision = ConflictDecision::kReplace;
  auto back = DecodeKeptIndex(EncodeKeptIndex(k));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, k);

  const std::string good = EncodeKeptIndex(k);
  // Changes one spot in a valid text, so a refusal is due to that spot alone. The search must
  // succeed; if the encoder's key order or spacing changes, the expectation names the missing
  // piece.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // The total is 11, so offset 11 means nothing is left to send and offset 0 means nothing was
  // staged; both are refused. The rest cover an unknown version, a number given as a string, a
  // decision that cannot belong to kept staging, a missing digest and a malformed certificate
  // digest.
  const std::string bad[] = {
      "", "[]", replaced("\"v\":1", "\"v\":2"), replaced("\"offset\":10", "\"offset\":0"),
      replaced("\"offset\":10", "\"offset\":11"), replaced("\"offset\":10", "\"offset\":\"10\""),
      replaced("\"decision\":\"REPLACE\"", "\"decision\":\"CANCEL\""),
      replaced(",\"prefixSha256\":\"" + kDigestA + "\"", ""),
      replaced("\"certSha256\":\"" + kDigestB + "\"", "\"certSha256\":\"xyz\""),
  };
  for (const std::string& text : bad) EXPECT_FALSE(DecodeKeptIndex(text)) << text;
  EXPECT_TRUE(DecodeKeptIndex(replaced("{", "{\"later\":[1],"))) << "unknown keys are ignored";
}

// At start: a valid index for this folder is kept (held), anything else is a leftover; a folder
// a live receive holds is left alone.
TEST(SweepStaging, KeepsValidUnexpiredIndexesForThisFolderAndRemovesTheRest) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::int64_t now = 2'000 * kHour;
  // Makes a staging folder with some bytes in it and adds an index only when one is given, so the
  // folders differ in their index alone.
  auto staging = [&](const std::string& name, const std::optional<KeptIndex>& index) {
    const fs::path p = dir / (std::string(kStagingPrefix) + name);
    fs::create_directory(p);
    WriteFile(p / "item-0.part", "bytes");
    if (index) {
      EXPECT_TRUE(WriteKeptIndex(p, *index));
    }
    return p;
  };
  KeptIndex fresh = Index(3, now - kHour);
  // The index names its receive folder as UTF-8 text, and it has to match the folder being swept
  // for the staging to be kept.
  fresh.receiveDir = sysplatform::fsatomic::PathToUTF8(dir);
  KeptIndex old = fresh;
  // Exactly 24 hours old, the first moment at which it counts as expired.
  old.brokeAtMilli = now - 24 * kHour;
  KeptIndex elsewhere = fresh;
  elsewhere.receiveDir = "/elsewhere";
  const fs::path kept = staging("kept", fresh);
  const fs::path expired = staging("expired", old);
  const fs::path other = staging("other", elsewhere);
  const fs::path bare = staging("bare", std::nullopt);
  const fs::path corrupt = staging("corrupt", std::nullopt);
  WriteFile(corrupt / std::string(kKeptIndexName), "{not json");
  const fs::path live = staging("live", std::nullopt);
  // Holding the lock is what marks a folder as in use. It has to outlive the sweep, or the live
  // folder would be removed as a leftover without an index.
  sysplatform::fsatomic::FolderLock liveLock;
  ASSERT_TRUE(sysplatform::fsatomic::FolderLock::TryAcquire(live, liveLock));

  std::vector<KeptStaging> swept = SweepStaging(dir, now);
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].dir, kept);
  EXPECT_EQ(swept[0].index, fresh);
  // The sweep hands over the lock along with the folder, so another receiver starting on the same
  // folder leaves it alone.
  EXPECT_TRUE(swept[0].lock.Held());
  for (const fs::path& gone : {expired, other, bare, corrupt}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(kept / "item-0.part"));
  DropKeptStaging(swept[0]);
  EXPECT_FALSE(fs::exists(kept));
}

// A batch of a file, a folder of two files and a text staged as the data channel lays it out;
// the check reads back to an offset and must meet the acknowledged digest.
class KeptCheckTest : public ::testing::Test {
 protected:
  // The stream is 6 + 7 + 5 = 18 bytes: the file is 0 to 5, "sub/x" 6 to 9, "y" 10 to 12 and the
  // text 13 to 17. The entry "empty" has no bytes and is not created on disk, so the check must
  // pass over it.
  void SetUp() override {
    Manifest file{"f", "1", ItemKind::kFile, "a.bin", 6, "", {}, {}, ""};
    Manifest folder{"d", "2", ItemKind::kFolder, "dir", 7, "", {}, {}, ""};
    folder.FolderEntries = std::vector<FolderEntry>{{"sub", true, 0}, {"sub/x", false, 4},
                                                    {"empty", false, 0}, {"y", false, 3}};
    Manifest text{"t", "3", ItemKind::kText, "", 5, "", {}, {}, ""};
    batch.Kind = ItemKind::kBatch;
    batch.Items = std::vector<Manifest>{file, folder, text};
    batch.SizeBytes = 18;
    const fs::path s = tmp.path();
    WriteFile(StagedItemPath(s, 0, ItemKind::kFile), content.substr(0, 6));
    fs::create_directories(StagedItemPath(s, 1, ItemKind::kFolder) / "sub");
    WriteFile(StagedItemPath(s, 1, ItemKind::kFolder) / "sub/x", content.substr(6, 4));
    WriteFile(StagedItemPath(s, 1, ItemKind::kFolder) / "y", content.substr(10, 3));
    WriteFile(StagedItemPath(s, 2, ItemKind::kText), content.substr(13, 5));
  }

  // An index as it would stand after a break at this offset, with the digest of exactly the bytes
  // before it.
  KeptIndex At(std::int64_t offset) const {
    KeptIndex k = Index(offset, 1);
    k.totalBytes = 18;
    k.prefixSha256 = *common::Sha256Hex(content.substr(0, static_cast<std::size_t>(offset)));
    return k;
  }

  TempDir tmp;
  Manifest batch;
  const std::string content = "ABCDEFghijklmNOPQR";
  std::atomic<bool> stop{false};
};

TEST_F(KeptCheckTest, ReadsBackToTheOffsetAcrossItemsAndGivesTheRunningHashes) {
  // The offsets fall inside the file (3), at its end (6), inside "sub/x" (8), at its end (10),
  // inside "y" (12) and two bytes into the text (15).
  for (std::int64_t offset : {3, 6, 8, 10, 12, 15}) {
    auto point = CheckKeptStaging(tmp.path(), At(offset), batch, stop);
    ASSERT_TRUE(point) << offset << ": " << point.error().Text();
    EXPECT_EQ(point->offset, offset);
    // The running whole hash goes on to the digest of the complete content.
    point->whole.Update(std::string_view(content).substr(static_cast<std::size_t>(offset)));
    // Feeding in the rest and reaching the full digest proves that the returned hash is a state
    // that can go on, not a finished value.
    EXPECT_EQ(*point->whole.FinishHex(), *common::Sha256Hex(content)) << offset;
    // From offset 6 the first item is complete, so its own hash must already cover all of it.
    if (offset >= 6) {
      ASSERT_TRUE(point->items[0]);
      EXPECT_EQ(*point->items[0]->FinishHex(), *common::Sha256Hex(content.substr(0, 6))) << offset;
    }
    if (offset == 15) {
      // The text starts at 13, so at 15 its first two bytes have been read back into memory, ready
      // for the rest to be appended.
      EXPECT_EQ(point->texts[2], "NO");
    }
  }
}

TEST_F(KeptCheckTest, RefusesFlippedShortOrMissingBytesAndAStop) {
  // The changed letter is the byte at offset 8. A check up to 12 covers it and fails, while a
  // check up to 8 ends just before it and passes.
  WriteFile(StagedItemPath(tmp.path(), 1, ItemKind::kFolder) / "sub/x", "ghIj");
  EXPECT_FALSE(CheckKeptStaging(tmp.path(), At(12), batch, stop)) << "a flipped byte";
  EXPECT_TRUE(CheckKeptStaging(tmp.path(), At(8), batch, stop)) << "the flip lies beyond";
  // Three bytes on disk where the index claims five, so the file ends before the offset is
  // reached.
  WriteFile(StagedItemPath(tmp.path(), 0, ItemKind::kFile), "ABC");
  EXPECT_FALSE(CheckKeptStaging(tmp.path(), At(5), batch, stop)) << "a short file";
  fs::remove(StagedItemPath(tmp.path(), 0, ItemKind::kFile));
  EXPECT_FALSE(CheckKeptStaging(tmp.path(), At(2), batch, stop)) << "a missing file";
  // The file is put back and the changed byte at 8 lies beyond offset 3, so the stop flag alone
  // can make the last check fail.
  WriteFile(StagedItemPath(tmp.path(), 0, ItemKind::kFile), content.substr(0, 6));
  stop.store(true);
  EXPECT_FALSE(CheckKeptStaging(tmp.path(), At(3), batch, stop)) << "stopped";
}

}  // namespace
}  // namespace kestrava::quicktransfer
