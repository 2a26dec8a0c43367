// The digest cache: what an entry answers for, what it refuses to keep, its file, and a
// preparation that takes a lone large file's digest from it instead of reading the file.
#include "quicktransfer/send/digest_cache.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "quicktransfer/send/prepared_manifest.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace fsa = sysplatform::fsatomic;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// 64 lower-case hex digits, the form the cache accepts; the same length in upper case is refused
// further down.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
// The smallest size that is kept; one byte less is refused.
constexpr std::int64_t kLarge = kMinDigestCacheBytes;

fsa::FileIdentity identity(std::int64_t size = kLarge) {
  // As a signed 64-bit number this fileId is -16, which is how the hand-written JSON entry below
  // spells it.
  return fsa::FileIdentity{.device = 2049,
                           .fileId = 0xFFFF'FFFF'FFFF'FFF0ULL,  // beyond int64 on purpose
                           .sizeBytes = size,
                           .modifiedNs = 1'700'000'000'000'000'000,
                           .changedNs = 1'700'000'000'500'000'000};
}

// A pass long after the identities above were made.
const auto kPassStarted = std::chrono::system_clock::now();

// Works out the expected digest directly with OpenSSL, so the preparation tests do not check the
// code against itself.
std::string sha256Hex(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return common::HexEncode(std::span<const std::uint8_t>(md, sizeof md));
}

TEST(DigestCache, AnswersOnlyForTheSamePathAndIdentity) {
  // No file, no job poster and a quiet period of 0 s, so the entry is kept in memory whatever its
  // age.
  DigestCache cache({}, {}, 0s);
  const fs::path path = "/data/film.mkv";
  // The path need not exist: the caller passes the identity in, and the cache compares it without
  // looking at the disk.
  cache.Remember(path, identity(), kDigestA, kPassStarted);
  ASSERT_EQ(cache.Find(path, identity()), kDigestA);
  EXPECT_EQ(cache.Find("/data/./film.mkv", identity()), kDigestA) << "the same path, spelled longer";

  struct Case {
    const char* why;
    fs::path path;
    // Applied to a fresh copy of the remembered identity, so each case differs from the entry in
    // one respect only.
    std::function<void(fsa::FileIdentity&)> change;
  };
  // The last case is why the change time counts as well: a program can put a modification time
  // back, but the system moves the change time itself.
  const std::vector<Case> cases = {
      {"another path", "/data/film2.mkv", [](auto&) {}},
      {"another volume", path, [](auto& id) { ++id.device; }},
      {"another file at the path", path, [](auto& id) { --id.fileId; }},
      {"another size", path, [](auto& id) { ++id.sizeBytes; }},
      {"written since", path, [](auto& id) { ++id.modifiedNs; }},
      {"rewritten with its old modification time put back", path, [](auto& id) { ++id.changedNs; }},
  };
  for (const Case& c : cases) {
    fsa::FileIdentity id = identity();
    c.change(id);
    EXPECT_EQ(cache.Find(c.path, id), std::nullopt) << c.why;
  }
}

TEST(DigestCache, KeepsOnlyDigestsOfLargeSettledFiles) {
  // Counted from changedNs, the later of the two times, so the unaltered identity has been settled
  // for a full 10 s.
  const auto passStarted = std::chrono::system_clock::time_point(
      std::chrono::nanoseconds(identity().changedNs) + 10s);
  struct Case {
    const char* why;
    fsa::FileIdentity id;
    std::string digest;
    bool kept;
  };
  // A negative argument puts the times after the start of the pass: 1s means one second before it,
  // -1s one second into it. Both times are set alike, so neither can hide the other.
  const auto modifiedAt = [&](std::chrono::nanoseconds beforePass) {
    fsa::FileIdentity id = identity();
    id.modifiedNs = (passStarted.time_since_epoch() - beforePass).count();
    id.changedNs = id.modifiedNs;
    return id;
  };
  const std::vector<Case> cases = {
      {"settled for 10 s", identity(), kDigestA, true},
      {"settled for exactly the quiet period", modifiedAt(2s), kDigestA, true},
      {"written just before the pass", modifiedAt(1s), kDigestA, false},
      {"written during the pass", modifiedAt(-1s), kDigestA, false},
      {"too small to be worth it", identity(kLarge - 1), kDigestA, false},
      {"not a digest", identity(), "abc", false},
      {"upper-case digest", identity(), std::string(64, 'A'), false},
  };
  for (const Case& c : cases) {
    // Built with the default quiet period, which the table pins down: 2 s before the pass is
    // enough, 1 s is not.
    DigestCache cache;
    cache.Remember("/f", c.id, c.digest, passStarted);
    // Asks with the very identity that was remembered, so a miss can only mean that Remember
    // refused the entry.
    EXPECT_EQ(cache.Find("/f", c.id).has_value(), c.kept) << c.why;
  }
}

TEST(DigestCache, ANewDigestReplacesThePathsOldOne) {
  DigestCache cache({}, {}, 0s);
  fsa::FileIdentity newer = identity();
  // One nanosecond is enough to make it a different identity.
  newer.modifiedNs += 1;
  cache.Remember("/f", identity(), kDigestA, kPassStarted);
  cache.Remember("/f", newer, kDigestB, kPassStarted);
  EXPECT_EQ(cache.Find("/f", newer), kDigestB);
  // A path holds one entry, so the older identity finds nothing rather than its old digest.
  EXPECT_EQ(cache.Find("/f", identity()), std::nullopt);
}

// Filling leaves the order 0, 1, 2, 3, 4 and so on, oldest first. Finding 0 and remembering 3
// again move both to the new end, leaving 1, 2, 4 as the oldest. That order must survive the file
// for the right entries to give way after the reload.
TEST(DigestCache, TheLeastRecentlyFoundGivesWayAndTheFileKeepsTheOrder) {
  TempDir t;
  const fs::path file = t / "digests.json";
  const auto pathOf = [](std::size_t i) { return fs::path("/f" + std::to_string(i)); };
  {
    // Every write is of the whole cache, so the last one posted is all the file needs.
    std::function<void()> lastWrite;
    DigestCache cache(file, [&](std::function<void()> job) { lastWrite = std::move(job); }, 0s);
    // Fills the cache exactly to its limit, so nothing has been dropped yet.
    for (std::size_t i = 0; i < kMaxDigestCacheEntries; ++i) {
      cache.Remember(pathOf(i), identity(), kDigestA, kPassStarted);
    }
    ASSERT_EQ(cache.Find(pathOf(0), identity()), kDigestA);  // now the most recent
    cache.Remember(pathOf(3), identity(), kDigestA, kPassStarted);  // again: the newest
    // Run inside the block, while the cache that posted the job still exists.
    lastWrite();
  }
  DigestCache reread(file, {}, 0s);
  reread.Load();
  // The reloaded cache is full, so this one addition pushes out the oldest entry, /f1.
  reread.Remember("/new", identity(), kDigestB, kPassStarted);
  EXPECT_EQ(reread.Find("/new", identity()), kDigestB);
  EXPECT_EQ(reread.Find(pathOf(0), identity()), kDigestA) << "found last, so kept";
  EXPECT_EQ(reread.Find(pathOf(1), identity()), std::nullopt) << "the least recent gave way";
  EXPECT_EQ(reread.Find(pathOf(2), identity()), kDigestA);
  // The find of /f2 just above made it recent, and /f3 was renewed before the write, so /f4 is now
  // the oldest and gives way.
  reread.Remember("/newer", identity(), kDigestB, kPassStarted);
  EXPECT_EQ(reread.Find(pathOf(2), identity()), kDigestA) << "found just now";
  EXPECT_EQ(reread.Find(pathOf(4), identity()), std::nullopt);
}

TEST(DigestCache, AFileItCannotUseStartsEmptyAndBadEntriesAreLeftOut) {
  TempDir t;
  const fs::path file = t / "digests.json";
  // Has to equal identity() field by field, or the lookups below would miss for the wrong reason;
  // 16777216 is kLarge written out.
  const std::string good =
      R"({"path":"/good","device":2049,"fileId":-16,"sizeBytes":16777216,)"
      R"("modifiedNs":1700000000000000000,"changedNs":1700000000500000000,"sha256":")" +
      kDigestA + R"("})";
  // The bad entry comes first, so the good one is only found if reading goes on past the bad one.
  const auto withGood = [&](const std::string& bad) {
    return R"({"version":1,"files":[)" + bad + "," + good + "]}";
  };
  struct Case {
    const char* why;
    std::string text;
    // False where the file as a whole is unusable; true where just the one entry is left out.
    bool goodKept;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", false},
      {"another version", R"({"version":2,"files":[)" + good + "]}", false},
      {"files not a list", R"({"version":1,"files":{}})", false},
      {"entry not an object", withGood("7"), true},
      {"digest not hex", withGood(R"({"path":"/x","sizeBytes":16777216,"sha256":"zz"})"), true},
      {"size a string", withGood(R"({"path":"/x","sizeBytes":"1","sha256":")" + kDigestB + "\"}"),
       true},
      {"too small to have been kept", withGood(R"({"path":"/x","sizeBytes":1,"sha256":")" +
                                               kDigestB + "\"}"),
       true},
      {"no path", withGood(R"({"sizeBytes":16777216,"sha256":")" + kDigestB + "\"}"), true},
  };
  for (const Case& c : cases) {
    WriteFile(file, c.text);
    DigestCache cache(file);
    cache.Load();
    EXPECT_EQ(cache.Find("/good", identity()).has_value(), c.goodKept) << c.why;
  }
  // A file that does not exist is no error either: the cache loads as empty.
  fs::remove(file);
  DigestCache missing(file);
  missing.Load();
  EXPECT_EQ(missing.Find("/good", identity()), std::nullopt);
}

TEST(DigestCache, WritesGoThroughThePostedJobs) {
  TempDir t;
  const fs::path file = t / "digests.json";
  std::vector<std::function<void()>> posted;
  // Collects the jobs without running them, so the test can look at the disk between Remember and
  // the write.
  DigestCache cache(file, [&posted](std::function<void()> job) { posted.push_back(std::move(job)); },
                    0s);
  cache.Remember("/a", identity(), kDigestA, kPassStarted);
  cache.Remember("/b", identity(), kDigestB, kPassStarted);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_FALSE(fs::exists(file)) << "nothing written on the caller's thread";
  // Run in the order posted, so the file ends up with the write that followed /b, which holds both
  // entries.
  for (auto& job : posted) job();
  DigestCache reread(file);
  reread.Load();
  EXPECT_EQ(reread.Find("/a", identity()), kDigestA);
  EXPECT_EQ(reread.Find("/b", identity()), kDigestB);
}

// A preparation with a cache: a lone large file's digest is taken from the cache while its
// identity holds, so an entry planted with the file's identity shows up in the manifest.
class PreparedWithCache : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.assign(static_cast<std::size_t>(kLarge), '\0');
    // Marks the start of each 4096-byte block with its block number, cut to one byte: offset 4096
    // gets 1, offset 8192 gets 2, and the values start over after 256 blocks.
    for (std::size_t i = 0; i < content_.size(); i += 4096) content_[i] = static_cast<char>(i / 4096);
    WriteFile(file_, content_);
  }

  // Gives the digest of the last item only, so a batch must put the file last. It returns a value,
  // which rules out ASSERT; a failed preparation is recorded and yields an empty string.
  std::string prepare(std::vector<DraftItem> drafts) {
    auto p = buildPreparedManifest(CancelToken(), drafts, &cache_);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Text());
    return p ? p->items.back().manifest.SHA256 : "";
  }
  DraftItem draft() { return *PrepareDraftItem(file_.string()); }
  // Read from the disk at each call, so after a rewrite it no longer equals the identity an
  // earlier entry was kept under.
  fsa::FileIdentity now() { return *fsa::IdentityOf(file_); }

  TempDir t_;
  fs::path file_ = t_ / "big.bin";
  std::string content_;
  // The quiet period must be 0 s, since SetUp writes the file moments before it is hashed and the
  // default would refuse to keep its digest.
  DigestCache cache_{{}, {}, 0s};
};

TEST_F(PreparedWithCache, ALoneFileIsHashedOnceAndThenTakenFromTheCache) {
  EXPECT_EQ(prepare({draft()}), sha256Hex(content_));
  EXPECT_EQ(cache_.Find(file_, now()), sha256Hex(content_)) << "kept after its pass";

  // Plants a digest that is not the file's own. Getting it back from the preparation proves that
  // the content was not read.
  cache_.Remember(file_, now(), kDigestA, std::chrono::system_clock::now());
  EXPECT_EQ(prepare({draft()}), kDigestA) << "the pass was skipped";
}

TEST_F(PreparedWithCache, AChangedFileIsReadAgain) {
  cache_.Remember(file_, now(), kDigestA, std::chrono::system_clock::now());
  // Offset 5 held a zero byte, so the content really changes while its length does not.
  content_[5] = 'x';
  WriteFile(file_, content_);  // same size; the change time moves
  EXPECT_EQ(prepare({draft()}), sha256Hex(content_));
}

TEST_F(PreparedWithCache, ABatchReadsEveryFile) {
  // The entry is valid and would answer for a lone file, as the first test shows; in a batch the
  // true digest must come out all the same.
  cache_.Remember(file_, now(), kDigestA, std::chrono::system_clock::now());
  auto text = PrepareTextDraftItem("note");
  ASSERT_TRUE(text);
  // The file goes last because prepare() returns the last item's digest.
  EXPECT_EQ(prepare({*text, draft()}), sha256Hex(content_));
}

}  // namespace
}  // namespace kestrava::quicktransfer
