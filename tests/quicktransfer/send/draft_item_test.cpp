// Drafts and their preparation: the constructors' refusals with their exact texts, the single and
// batch manifests built from one read, the folder stream, and cancellation between 64 KiB steps.
#include "quicktransfer/send/prepared_manifest.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::string sha256Hex(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return common::HexEncode(std::span<const std::uint8_t>(md, sizeof md));
}

bool isUUID(const std::string& s) {
  // Accepts only the lowercase version 4 form: the third group must start with 4 and the fourth
  // with 8, 9, a or b. The expression is static, so it is compiled once.
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

// Drains a source through a buffer of step bytes, taking a read of 0 bytes as the end, so step
// must not be 0. The small default splits even short content: 11 bytes need at least two reads of
// 7. After a failed read it returns what it has gathered so far.
std::string readAll(ByteSource& src, std::size_t step = 7) {
  std::string out;
  std::vector<std::uint8_t> buf(step);
  for (;;) {
    auto n = src.Read(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

// A refusal is recorded as a test failure and an empty draft is returned, so the caller runs on
// instead of reading a result that holds no value.
DraftItem mustDraft(const std::filesystem::path& p) {
  auto d = PrepareDraftItem(p.string());
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
  return d.value_or(DraftItem{});
}

DraftItem mustText(std::string_view t) {
  auto d = PrepareTextDraftItem(t);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
  return d.value_or(DraftItem{});
}

TEST(PrepareTextDraftItem, Limits) {
  struct Case {
    const char* why;
    std::string text;
    const char* err;  // nullptr: accepted
  };
  // Rows on both sides of the limit fix it at 65,536 bytes inclusive. The last row breaks two
  // rules at once, being 70,002 bytes long and ending in the overlong pair C0 AF, and expects the
  // UTF-8 message, which settles the order of the two checks.
  const std::vector<Case> cases = {
      {"one byte", "x", nullptr},
      {"exactly 64 KiB", std::string(65'536, 'a'), nullptr},
      {"kept untrimmed", "  spaced \n", nullptr},
      {"one byte over", std::string(65'537, 'a'), "text must be between 1 byte and 64 KiB"},
      {"empty", "", "text must be between 1 byte and 64 KiB"},
      {"invalid UTF-8, short", "ab\xff", "text must be valid UTF-8"},
      {"invalid UTF-8 beats length", std::string(70'000, 'a') + "\xc0\xaf",
       "text must be valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto d = PrepareTextDraftItem(c.text);
    if (c.err == nullptr) {
      ASSERT_TRUE(d.has_value()) << c.why;
      EXPECT_EQ(d->Kind, ItemKind::kText);
      EXPECT_EQ(d->Name, "Shared text");
      EXPECT_EQ(d->TextBody, c.text) << c.why;
      EXPECT_EQ(d->SizeBytes, static_cast<std::int64_t>(c.text.size()));
      EXPECT_TRUE(d->LocalPath.empty());
      EXPECT_TRUE(isUUID(d->ID)) << d->ID;
    } else {
      ASSERT_FALSE(d.has_value()) << c.why;
      EXPECT_EQ(d.error().Text(), c.err) << c.why;
    }
  }
}

TEST(PrepareDraftItem, FileAndFolder) {
  TempDir t;
  WriteFile(t / "report.pdf", "12345");
  std::filesystem::create_directories(t / "photos" / "a");
  WriteFile(t / "photos" / "a" / "b.txt", "abc");
  WriteFile(t / "photos" / "c.txt", "defg");

  DraftItem f = mustDraft(t / "report.pdf");
  EXPECT_EQ(f.Kind, ItemKind::kFile);
  EXPECT_EQ(f.Name, "report.pdf");
  EXPECT_EQ(f.LocalPath, (t / "report.pdf").string());
  EXPECT_EQ(f.SizeBytes, 5);
  EXPECT_TRUE(isUUID(f.ID));

  DraftItem d = mustDraft(t / "photos");
  EXPECT_EQ(d.Kind, ItemKind::kFolder);
  EXPECT_EQ(d.Name, "photos");
  // A folder's size is the sum over its files at every depth: 3 bytes in a/b.txt plus 4 in c.txt.
  EXPECT_EQ(d.SizeBytes, 7);
  EXPECT_NE(d.ID, f.ID);
}

TEST(PrepareDraftItem, Refusals) {
  TempDir t;
  WriteFile(t / "real.txt", "x");
  std::filesystem::create_directories(t / "dir");
  std::filesystem::create_directories(t / "holder" / "sub");
  // POSIX file systems allow a colon or a trailing dot in a name, so both files can be created and
  // the refusal has to come from the draft's own name rule.
  WriteFile(t / "bad:name", "x");
  WriteFile(t / "trailing.", "x");
  std::filesystem::create_symlink(t / "real.txt", t / "file-link");
  std::filesystem::create_directory_symlink(t / "dir", t / "dir-link");
  // The link lies two levels below holder, itself an ordinary directory, so the row passes only if
  // the walk goes below the top level when the draft is made.
  std::filesystem::create_symlink(t / "real.txt", t / "holder" / "sub" / "inner-link");
  // An ordinary blocking open of a pipe for reading waits for a writer, and none ever comes here,
  // so the type has to be settled before such an open.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"file-link", "symbolic links are not permitted"},
      {"dir-link", "symbolic links are not permitted"},
      {"holder", "symbolic links are not permitted"},
      {"bad:name", "invalid target file name"},
      {"trailing.", "invalid target file name"},
      {"pipe", "unsupported special file"},
  };
  for (const auto& c : cases) {
    auto d = PrepareDraftItem((t / c.name).string());
    ASSERT_FALSE(d.has_value()) << c.name;
    EXPECT_EQ(d.error().Text(), c.err) << c.name;
  }
  EXPECT_FALSE(PrepareDraftItem((t / "missing").string()).has_value());
}

TEST(BuildPreparedManifest, SingleFileIsItsOwnManifest) {
  TempDir t;
  WriteFile(t / "a.bin", "hello world");
  auto p = buildPreparedManifest(CancelToken(), {mustDraft(t / "a.bin")});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_EQ(p->items.size(), 1u);
  const Manifest& m = p->manifest;
  EXPECT_EQ(m.Kind, ItemKind::kFile);
  EXPECT_EQ(m.ItemID, "item-0");
  EXPECT_EQ(m.Name, "a.bin");
  EXPECT_EQ(m.SizeBytes, 11);
  EXPECT_EQ(m.SHA256, sha256Hex("hello world"));
  EXPECT_TRUE(isUUID(m.TransferID));
  // With one draft the send's manifest and the item's are equal, down to the ID item-0; a batch
  // wrapper appears with the two drafts of the next test.
  EXPECT_EQ(p->items[0].manifest, m);
  EXPECT_EQ(p->digest, m.Digest().value());

  auto src = p->items[0].open();
  ASSERT_TRUE(src.has_value());
  EXPECT_EQ(readAll(**src), "hello world");
  EXPECT_TRUE((*src)->Close().has_value());
}

TEST(BuildPreparedManifest, BatchOfTextAndFileHashesTheirConcatenation) {
  TempDir t;
  WriteFile(t / "b.txt", "file bytes");
  auto p = buildPreparedManifest(CancelToken(), {mustText("some text"), mustDraft(t / "b.txt")});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  const Manifest& b = p->manifest;
  EXPECT_EQ(b.Kind, ItemKind::kBatch);
  EXPECT_EQ(b.ItemID, "batch");
  EXPECT_EQ(b.Name, "2 items");
  // The size is 9 bytes of text plus 10 of file. The hash below runs over the items in draft order
  // with no separator between them, so swapping the drafts would change it.
  EXPECT_EQ(b.SizeBytes, 19);
  EXPECT_EQ(b.SHA256, sha256Hex("some textfile bytes"));
  ASSERT_TRUE(b.Items.has_value());
  ASSERT_EQ(b.Items->size(), 2u);
  EXPECT_EQ((*b.Items)[0].ItemID, "item-0");
  EXPECT_EQ((*b.Items)[0].Kind, ItemKind::kText);
  EXPECT_EQ((*b.Items)[0].Name, "Shared text");
  EXPECT_EQ((*b.Items)[0].SHA256, sha256Hex("some text"));
  EXPECT_EQ((*b.Items)[1].ItemID, "item-1");
  EXPECT_EQ((*b.Items)[1].SHA256, sha256Hex("file bytes"));
  EXPECT_NE((*b.Items)[0].TransferID, (*b.Items)[1].TransferID);
  EXPECT_NE(b.TransferID, (*b.Items)[0].TransferID);
  EXPECT_EQ(p->digest, b.Digest().value());

  auto text = p->items[0].open();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(readAll(**text), "some text");
}

TEST(BuildPreparedManifest, FolderListingAndStream) {
  TempDir t;
  std::filesystem::create_directories(t / "pics" / "a");
  std::filesystem::create_directories(t / "pics" / "empty");
  WriteFile(t / "pics" / "a" / "b.txt", "abc");
  WriteFile(t / "pics" / "a" / "z.txt", "");
  WriteFile(t / "pics" / "c.txt", "defg");
  DraftItem d = mustDraft(t / "pics");
  // The draft's own size plays no part: the manifest comes from the reading.
  d.SizeBytes = 999;
  auto p = buildPreparedManifest(CancelToken(), {d});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  const Manifest& m = p->manifest;
  EXPECT_EQ(m.Kind, ItemKind::kFolder);
  EXPECT_EQ(m.Name, "pics");
  EXPECT_EQ(m.SizeBytes, 7);
  EXPECT_EQ(m.SHA256, sha256Hex("abcdefg"));
  // Entries hold a path relative to the folder, a directory flag and a size, in path order with a
  // directory ahead of its contents. Empty directories and empty files are listed too, though they
  // add nothing to the 7 streamed bytes.
  const std::vector<FolderEntry> want = {{"a", true, 0},      {"a/b.txt", false, 3},
                                         {"a/z.txt", false, 0}, {"c.txt", false, 4},
                                         {"empty", true, 0}};
  EXPECT_EQ(m.FolderEntries, want);
  auto src = p->items[0].open();
  ASSERT_TRUE(src.has_value());
  // Two-byte reads split the three bytes of a/b.txt, and the empty a/z.txt must not be taken for
  // the end of the stream.
  EXPECT_EQ(readAll(**src, 2), "abcdefg");
}

TEST(BuildPreparedManifest, EmptyFolderKeepsAnEmptyListThatJSONLeavesOut) {
  TempDir t;
  std::filesystem::create_directories(t / "nothing");
  auto p = buildPreparedManifest(CancelToken(), {mustDraft(t / "nothing")});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_TRUE(p->manifest.FolderEntries.has_value());
  EXPECT_TRUE(p->manifest.FolderEntries->empty());
  EXPECT_EQ(p->manifest.SizeBytes, 0);
  EXPECT_EQ(EncodeManifest(p->manifest).find("folderEntries"), std::string::npos);
}

TEST(BuildPreparedManifest, Refusals) {
  TempDir t;
  std::filesystem::create_directories(t / "wide");
  // One file over the limit of 5000. Making the draft still succeeds, so the count is enforced
  // when the manifest is built.
  for (int i = 0; i < 5001; ++i) WriteFile(t / "wide" / ("f" + std::to_string(i)), "");
  DraftItem wide = mustDraft(t / "wide");

  std::vector<DraftItem> nineTexts;
  for (int i = 0; i < 9; ++i) nineTexts.push_back(mustText("t"));
  DraftItem emptyText = mustText("x");
  // Drafts are plain data that can be altered after they were prepared, so the builder has to
  // check the text and the kind again instead of relying on PrepareTextDraftItem.
  emptyText.TextBody.clear();
  DraftItem batchKind = mustText("x");
  batchKind.Kind = ItemKind::kBatch;
  DraftItem unknownKind = mustText("x");
  unknownKind.Kind = ItemKind::kUnknown;
  // Filled in by hand because PrepareDraftItem refuses a path that does not exist; this stands for
  // a file deleted between choosing and sending.
  DraftItem gone;
  gone.Kind = ItemKind::kFile;
  gone.Name = "gone.txt";
  gone.LocalPath = (t / "gone.txt").string();

  struct Case {
    const char* why;
    std::vector<DraftItem> drafts;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"nine texts", nineTexts, "batch totals or text limits violated"},
      {"5001 entries", {wide}, "folder exceeds 5000 entries"},
      {"emptied text", {emptyText}, "invalid text item"},
      {"a batch is no draft", {batchKind}, "unsupported draft kind \"batch\""},
      {"unknown kind", {unknownKind}, "unsupported draft kind \"\""},
      {"vanished file", {gone}, "open " + gone.LocalPath + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto p = buildPreparedManifest(CancelToken(), c.drafts);
    ASSERT_FALSE(p.has_value()) << c.why;
    EXPECT_EQ(p.error().Text(), c.err) << c.why;
  }
}

TEST(BuildPreparedManifest, CancelledTokenStopsBeforeReading) {
  CancelToken token;
  token.Cancel(common::Error::Cancelled("transfer cancelled"));
  auto p = buildPreparedManifest(token, {mustText("x")});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "transfer cancelled");
  EXPECT_TRUE(p.error().IsCancelled());
}

// A source that fires the token after its first step, as a user cancelling mid-hash would.
class CancellingSource final : public ByteSource {
 public:
  // The token is held by value, yet cancelling this copy must reach the one given to
  // copyWithContext: the test relies on copies sharing one state.
  explicit CancellingSource(CancelToken t) : token_(std::move(t)) {}
  common::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    token_.Cancel(common::Error::Cancelled("stop"));
    std::fill(buf.begin(), buf.end(), 'x');
    // The buffer is filled every time and no end is ever reported, so nothing but the cancellation
    // can stop the copy.
    return buf.size();
  }
  common::Status Close() override { return common::Ok(); }
  int reads = 0;

 private:
  CancelToken token_;
};

class CountingSink final : public ByteSink {
 public:
  common::Status Write(std::span<const std::uint8_t> b) override {
    bytes += static_cast<std::int64_t>(b.size());
    return common::Ok();
  }
  std::int64_t bytes = 0;
};

TEST(CopyWithContext, StopsWithinOneStepOfCancellation) {
  CancelToken token;
  CancellingSource src(token);
  CountingSink sink;
  // The token fires during the first read, and that read still returns a full buffer. Its 65,536
  // bytes are written and counted, then the copy stops before a second read; the outcome carries
  // both the count and the error.
  CopyOutcome out = copyWithContext(token, sink, src);
  EXPECT_EQ(src.reads, 1);
  EXPECT_EQ(out.copied, 65'536);
  EXPECT_EQ(sink.bytes, 65'536);
  ASSERT_TRUE(out.err.has_value());
  EXPECT_EQ(out.err->Text(), "stop");
}

TEST(MultiFileReadCloser, JoinsFilesAndReportsAMissingOne) {
  TempDir t;
  WriteFile(t / "1", "one");
  // The empty file sits in the middle because a 0-byte read means the end to a reader: it has to
  // be passed over, or "three" would be lost.
  WriteFile(t / "2", "");
  WriteFile(t / "3", "three");
  multiFileReadCloser all({t / "1", t / "2", t / "3"});
  EXPECT_EQ(readAll(all, 2), "onethree");
  EXPECT_TRUE(all.Close().has_value());

  multiFileReadCloser broken({t / "1", t / "missing"});
  std::vector<std::uint8_t> buf(16);
  auto first = broken.Read(buf);
  ASSERT_TRUE(first.has_value());
  // The buffer has room for 16 bytes, but a read ends at the border of a file. The 3 good bytes
  // are therefore handed over first and the failed open shows only on the next read.
  EXPECT_EQ(*first, 3u);
  auto second = broken.Read(buf);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "open " + (t / "missing").string() + ": No such file or directory");
}

TEST(ByteSourceSkip, LandsOnTheOffsetOrFailsWhenTheSourceIsShorter) {
  TempDir t;
  WriteFile(t / "1", "one");
  WriteFile(t / "2", "");
  WriteFile(t / "3", "three");
  WriteFile(t / "f", "0123456789");
  const std::vector<std::filesystem::path> paths = {t / "1", t / "2", t / "3"};
  // Skip counts across files: with sizes 3, 0 and 5, skipping 6 passes the first 3 bytes and the
  // empty file, then 3 more of "three", leaving "ee". All 8 bytes may be skipped, 9 may not.
  const std::vector<std::int64_t> sizes = {3, 0, 5};
  struct Case {
    const char* why;
    std::function<std::unique_ptr<ByteSource>()> open;
    std::int64_t skip;
    std::optional<std::string> rest;  // none: Skip fails
  };
  auto file = [&] { return std::move(*OpenFileSource(t / "f")); };
  // With and without sizes the results must agree; the sizes let whole files be passed unopened,
  // as the test below pins down.
  auto listed = [&] { return std::make_unique<multiFileReadCloser>(paths, sizes); };
  auto unlisted = [&] { return std::make_unique<multiFileReadCloser>(paths); };
  const std::vector<Case> cases = {
      {"file, nothing", file, 0, "0123456789"},
      {"file, inside", file, 7, "789"},
      {"file, to its end", file, 10, ""},
      {"file, past its end", file, 11, std::nullopt},
      {"folder, inside the first file", listed, 2, "ethree"},
      {"folder, on a boundary before an empty file", listed, 3, "three"},
      {"folder, inside the last file", listed, 6, "ee"},
      {"folder, to its end", listed, 8, ""},
      {"folder, past its end", listed, 9, std::nullopt},
      {"folder without sizes, inside the last file", unlisted, 6, "ee"},
      {"folder without sizes, past its end", unlisted, 9, std::nullopt},
  };
  for (const Case& c : cases) {
    auto src = c.open();
    auto st = src->Skip(c.skip);
    ASSERT_EQ(st.has_value(), c.rest.has_value()) << c.why;
    if (c.rest) {
      EXPECT_EQ(readAll(*src, 4), *c.rest) << c.why;
    }
  }
}

TEST(ByteSourceSkip, AListedFolderNeverOpensTheFilesItPasses) {
  TempDir t;
  WriteFile(t / "3", "three");
  // The first two paths do not exist, so opening either would fail. By the listed sizes they cover
  // 4 + 6 = 10 bytes, and skipping 12 lands 2 bytes into "three".
  multiFileReadCloser src({t / "gone-1", t / "gone-2", t / "3"}, {4, 6, 5});
  ASSERT_TRUE(src.Skip(12).has_value());
  EXPECT_EQ(readAll(src, 4), "ree");
}

}  // namespace
}  // namespace kestrava::quicktransfer
