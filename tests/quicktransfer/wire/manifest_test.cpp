// Manifest rules, digest and JSON form: every refusal in its order with its exact text, the
// boundaries that must pass, and the digest's sensitivity to content but not to JSON layout.
#include "quicktransfer/wire/manifest.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <vector>

namespace kestrava::quicktransfer {
namespace {

// Builds small valid manifests, breaks one or two fields at a time, and checks what the digest,
// the name and listing validators, the folding and quoting helpers and the JSON codec make of
// them. Digest cases run from a builder through an edit to either a digest or an exact refusal
// text. Cases that break two rules at once pin which rule runs first. The builders keep sizes,
// identifiers and listings consistent, so an edit to one of these must also repair what depends on
// it, or a different rule answers.
constexpr std::int64_t kTiB8 = std::int64_t{1} << 43;

// Sixty-four characters is the length of a SHA-256 in hex. The letters a to f give a digest the
// rules accept, while 'A' gives one that is refused for its case alone.
std::string hexOf(char c) { return std::string(64, c); }
// Writes n as twelve lower-case hex digits, so different small numbers give different canonical
// UUIDs: uuid(100) ends in 000000000064. The text is 36 characters plus the ending zero, which
// fits the buffer of 40.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012x", n);
  return buf;
}

// Both lists are absent, not empty. The difference matters, because a file with a present but
// empty folderEntries list is refused.
Manifest fileManifest() {
  return Manifest{uuid(1), "item-0", ItemKind::kFile, "report.pdf", 5, hexOf('a'), std::nullopt, std::nullopt, {}};
}
// The number sets both transferId and itemId, so texts with different numbers can share a batch.
// The default of 2 also keeps clear of the file's uuid(1) and item-0.
Manifest textManifest(int n = 2, std::int64_t size = 11) {
  return Manifest{uuid(n), "item-" + std::to_string(n), ItemKind::kText, "Shared text", size, hexOf('b'),
                  std::nullopt, std::nullopt, {}};
}
// The listing is consistent with the header: 0 + 3 + 4 bytes make the 7 stated, and directory "a"
// stands before "a/b.txt", as a parent must. The itemId is the same as the file's, so it has to be
// changed before both go into one batch.
Manifest folderManifest() {
  Manifest m{uuid(3), "item-0", ItemKind::kFolder, "photos", 7, hexOf('c'), std::nullopt, std::nullopt, {}};
  m.FolderEntries = std::vector<FolderEntry>{{"a", true, 0}, {"a/b.txt", false, 3}, {"c.txt", false, 4}};
  return m;
}
// A batch of the given items with a matching header size.
Manifest batchOf(std::vector<Manifest> items) {
  // Summed before the items are moved away below. For the usual pair of file and text this gives 5
  // + 11 = 16.
  std::int64_t sum = 0;
  for (const auto& i : items) sum += i.SizeBytes;
  // Braced initialisers are evaluated left to right, so the name reads items.size() before the
  // vector is moved into the manifest.
  Manifest m{uuid(100), "batch", ItemKind::kBatch, std::to_string(items.size()) + " items", sum, hexOf('d'),
             std::move(items), std::nullopt, {}};
  return m;
}
// The manifest with its "kind" set to `text` as the JSON decoder reads it.
void setKindText(Manifest& m, std::string_view text) {
  // The enum has no value for a text such as "zip", so the text goes through the decoder, which
  // sets Kind and UnknownKind together, just as for a manifest that arrived as JSON.
  boost::json::value v = ManifestToJSON(m);
  v.as_object()["kind"] = text;
  // The whole manifest is replaced. Edits made before the call travel through the JSON, and edits
  // made after it apply to the decoded result.
  m = ManifestFromJSON(v).value();
}
// A batch refuses repeated transferIds and itemIds, so each file gets its own of both. The numbers
// start at 1000, away from the header's uuid(100).
Manifest batchOfFiles(int n) {
  std::vector<Manifest> items;
  for (int i = 0; i < n; ++i) {
    Manifest f = fileManifest();
    f.TransferID = uuid(1000 + i);
    f.ItemID = "item-" + std::to_string(i);
    items.push_back(f);
  }
  return batchOf(std::move(items));
}
// `each` is only the size a text's manifest states; no text of that length is made. Count and
// total can so be varied apart: 8 texts of 32,768 bytes state 262,144 together.
Manifest batchOfTexts(int n, std::int64_t each) {
  std::vector<Manifest> items;
  for (int i = 0; i < n; ++i) items.push_back(textManifest(10 + i, each));
  return batchOf(std::move(items));
}

// Holding a builder instead of a finished manifest lets a table list fileManifest itself next to
// edited variants and generated batches.
struct DigestCase {
  std::function<Manifest()> make;
  std::string want;  // empty: must pass
  const char* why;
};

// Turns an edit of the valid file manifest into a builder. Each call starts from a fresh manifest,
// so no edit leaks into another case.
template <class F>
std::function<Manifest()> fileWith(F edit) {
  // The edit is captured by value because the builder runs later, when the temporary lambda passed
  // in is gone. The captured copy is const here, so an edit can't be a mutable lambda.
  return [edit] {
    Manifest m = fileManifest();
    edit(m);
    return m;
  };
}
// Same scheme on the folder manifest. An edit that changes the listing's total must also set
// SizeBytes, which starts at 7.
template <class F>
std::function<Manifest()> folderWith(F edit) {
  return [edit] {
    Manifest m = folderManifest();
    edit(m);
    return m;
  };
}
// Same scheme on a batch whose first child is the file (5 bytes, item-0) and whose second is the
// text (11 bytes, item-2). The header's 16 bytes are not recomputed after the edit.
template <class F>
std::function<Manifest()> batchWith(F edit) {
  return [edit] {
    Manifest m = batchOf({fileManifest(), textManifest()});
    edit(m);
    return m;
  };
}

// A failed ASSERT returns from this function and so skips the rest of the table, while a failed
// EXPECT lets the later cases run. ASSERT also requires the function to return void.
void runDigestCases(const std::vector<DigestCase>& cases) {
  for (const auto& c : cases) {
    const Manifest m = c.make();
    auto d = m.Digest();
    if (c.want.empty()) {
      ASSERT_TRUE(d) << c.why << ": " << d.error().Text();
      // Only the length is checked here. Whether the value follows the content is left to the
      // tests that compare digests.
      EXPECT_EQ(d->size(), 64u) << c.why;
    } else {
      ASSERT_FALSE(d) << c.why;
      EXPECT_EQ(d.error().Text(), c.want) << c.why;
    }
  }
}

// Three cases break two rules each and so fix an order: identity before kind, kind before name,
// size before content digest. The limits are tested on both sides: a size of 2^43 passes and one
// more fails, and a text passes at 65,536 bytes and fails at 65,537. A single item's transferId
// need not be a UUID, which only batches demand.
TEST(ManifestDigest, SingleItemRules) {
  runDigestCases({
      {fileManifest, "", "plain file"},
      {fileWith([](Manifest& m) { m.TransferID = "abc_DEF-1"; }), "",
       "a single item may use any 1-64 allowed characters as transferId"},
      {fileWith([](Manifest& m) { m.TransferID = ""; }), "invalid transfer identity", "empty transferId"},
      {fileWith([](Manifest& m) { m.TransferID = std::string(65, 'x'); }), "invalid transfer identity",
       "transferId of 65 characters"},
      {fileWith([](Manifest& m) { m.ItemID = "item 0"; }), "invalid transfer identity", "blank in itemId"},
      {fileWith([](Manifest& m) { m.ItemID = "item.0"; setKindText(m, "nope"); }), "invalid transfer identity",
       "identity is checked before kind"},
      {fileWith([](Manifest& m) { setKindText(m, "File"); }), R"(unsupported transfer kind "File")",
       "kinds are case-sensitive"},
      {fileWith([](Manifest& m) { setKindText(m, ""); }), R"(unsupported transfer kind "")", "empty kind"},
      {fileWith([](Manifest& m) { setKindText(m, "a\"b\\c\n\x01"); }),
       R"(unsupported transfer kind "a\"b\\c\n\x01")", "kind quoted with escapes"},
      {fileWith([](Manifest& m) { setKindText(m, "zip"); m.Name = ""; }), R"(unsupported transfer kind "zip")",
       "kind is checked before name"},
      {fileWith([](Manifest& m) { m.Name = ""; }), "invalid item name", "empty name"},
      {fileWith([](Manifest& m) { m.Name = "x/y"; }), "invalid character in item name", "slash in name"},
      {fileWith([](Manifest& m) { m.Name = "notes."; }), "", "trailing dot is fine for an item"},
      {fileWith([](Manifest& m) { m.Name = " notes "; }), "", "leading and trailing spaces are kept"},
      {fileWith([](Manifest& m) { m.Name = "con"; }), "", "device names are refused only for folders"},
      {fileWith([](Manifest& m) { m.SizeBytes = -1; }), "invalid item size", "negative size"},
      {fileWith([](Manifest& m) { m.SizeBytes = kTiB8; }), "", "size of exactly 2^43"},
      {fileWith([](Manifest& m) { m.SizeBytes = kTiB8 + 1; }), "invalid item size", "size of 2^43 + 1"},
      {fileWith([](Manifest& m) { m.SizeBytes = -1; m.SHA256 = "x"; }), "invalid item size",
       "size is checked before the content digest"},
      {[] { return textManifest(2, 65'536); }, "", "text of 64 KiB"},
      {[] { return textManifest(2, 65'537); }, "invalid item size", "text one byte over 64 KiB"},
      {[] { return textManifest(2, 0); }, "", "empty text passes these rules"},
      {fileWith([](Manifest& m) { m.SHA256 = hexOf('A'); }), "invalid content sha256", "upper-case digest"},
      {fileWith([](Manifest& m) { m.SHA256 = hexOf('a').substr(1); }), "invalid content sha256",
       "63 hex digits"},
      {fileWith([](Manifest& m) { m.Items = std::vector<Manifest>{textManifest()}; }),
       "non-batch manifest must not include items", "file with an item"},
      {fileWith([](Manifest& m) { m.Items = std::vector<Manifest>{}; }), "",
       "file with an empty items list passes"},
      {fileWith([](Manifest& m) { m.FolderEntries = std::vector<FolderEntry>{}; }),
       "non-folder manifest must not include folderEntries", "file with an empty folderEntries list"},
      {[] {
         // The entry would be valid in a folder, so it is the mere presence of a listing that gets
         // the text refused.
         Manifest m = textManifest();
         m.FolderEntries = std::vector<FolderEntry>{{"a", true, 0}};
         return m;
       },
       "non-folder manifest must not include folderEntries", "text with a listing"},
  });
}

// A folder's name passes two rules in turn: the item-name rule, then the stricter segment rule.
// "a:b" breaks both, and the item-name wording shows which ran first. "con" passes the first and
// fails the second, and does so even when the listing is absent, so the name is settled before the
// listing is looked at.
TEST(ManifestDigest, FolderRules) {
  runDigestCases({
      {folderManifest, "", "folder with nested entries"},
      {folderWith([](Manifest& m) { m.FolderEntries.reset(); }), "folder manifest requires folderEntries",
       "folderEntries absent"},
      {folderWith([](Manifest& m) {
         // The list is emptied but stays present. The size has to drop to 0 with it, since the
         // builder's 7 bytes would no longer match the sum.
         m.FolderEntries = std::vector<FolderEntry>{};
         m.SizeBytes = 0;
       }),
       "", "empty folder with an empty (present) list"},
      {folderWith([](Manifest& m) { m.Name = "con"; }), R"(reserved device name "con")", "folder named con"},
      {folderWith([](Manifest& m) { m.Name = "LPT3.backup"; }), R"(reserved device name "LPT3.backup")",
       "reserved stem before the first dot"},
      {folderWith([](Manifest& m) { m.Name = "photos."; }), "folder segment must not end with dot or space",
       "folder name with a trailing dot"},
      {folderWith([](Manifest& m) { m.Name = "photos "; }), "folder segment must not end with dot or space",
       "folder name with a trailing space"},
      {folderWith([](Manifest& m) { m.Name = "a:b"; }), "invalid character in item name",
       "the item-name rule runs before the segment rule"},
      {folderWith([](Manifest& m) { m.Name = "con"; m.FolderEntries.reset(); }), R"(reserved device name "con")",
       "the folder's name is checked before its listing's presence"},
      {folderWith([](Manifest& m) { m.SizeBytes = 8; }), "folder size mismatch: sum=7 want=8",
       "header size differs from the listing"},
      {folderWith([](Manifest& m) { m.Items = std::vector<Manifest>{fileManifest()}; }),
       "non-batch manifest must not include items", "items are checked before the listing"},
      {folderWith([](Manifest& m) { (*m.FolderEntries)[1].Path = "A/b.txt"; }), "",
       "parent found regardless of case"},
  });
}

// A batch holds 1 to 1000 items, and the header's own transferId counts when duplicates are
// sought. In the overflow case the header still says 16 bytes, so the overflow text shows that the
// sum is bounded before it is compared with the header. Texts have two joint limits: eight of
// 32,768 bytes make exactly 262,144 and pass, nine of one byte fail by count, and five of 65,536
// fail by their total of 327,680 although each is within its own limit.
TEST(ManifestDigest, BatchRules) {
  runDigestCases({
      {[] { return batchOfFiles(1); }, "", "batch of one item"},
      {[] { return batchOfFiles(1000); }, "", "batch of 1000 items"},
      {[] { return batchOfFiles(1001); }, "invalid batch header or item count", "batch of 1001 items"},
      {batchWith([](Manifest& m) { m.ItemID = "item-0"; }), "invalid batch header or item count",
       "header itemId other than batch"},
      {batchWith([](Manifest& m) { m.Items.reset(); }), "invalid batch header or item count", "no items"},
      {batchWith([](Manifest& m) { m.Items = std::vector<Manifest>{}; }), "invalid batch header or item count",
       "empty items list"},
      {batchWith([](Manifest& m) { m.TransferID = "batch_1"; }), "batch transferId must be canonical UUID",
       "header transferId not a UUID"},
      {batchWith([](Manifest& m) { (*m.Items)[1].Kind = ItemKind::kBatch; }), "nested batches are not permitted",
       "batch inside a batch"},
      {batchWith([](Manifest& m) { (*m.Items)[0].TransferID = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"; }),
       "batch child transferId must be canonical UUID", "upper-case child UUID"},
      {batchWith([](Manifest& m) { (*m.Items)[1].TransferID = m.TransferID; }), "duplicate transferId in batch",
       "child reuses the header's transferId"},
      {batchWith([](Manifest& m) { (*m.Items)[1].TransferID = (*m.Items)[0].TransferID; }),
       "duplicate transferId in batch", "two children share a transferId"},
      {batchWith([](Manifest& m) { (*m.Items)[1].ItemID = (*m.Items)[0].ItemID; }), "duplicate itemId in batch",
       "two children share an itemId"},
      {batchWith([](Manifest& m) { (*m.Items)[0].ItemID = "batch"; }), "", "a child may be called batch"},
      {batchWith([](Manifest& m) { (*m.Items)[1].Name = ".."; }), "invalid item name",
       "a child's own error is returned unchanged"},
      {batchWith([](Manifest& m) {
         (*m.Items)[0].FolderEntries = std::vector<FolderEntry>{};
       }),
       "non-folder manifest must not include folderEntries", "a child's listing rule"},
      {batchWith([](Manifest& m) {
         (*m.Items)[1].SHA256 = "bad";
         (*m.Items)[1].TransferID = m.TransferID;
       }),
       "duplicate transferId in batch", "duplicates are checked before the child's own rules"},
      {batchWith([](Manifest& m) {
         (*m.Items)[0].SizeBytes = kTiB8;
         (*m.Items)[1].Kind = ItemKind::kFile;
         (*m.Items)[1].SizeBytes = 1;
       }),
       "batch size overflow", "children add up past 2^43"},
      {batchWith([](Manifest& m) { m.SizeBytes += 1; }), "batch totals or text limits violated",
       "header one byte more than its items"},
      {batchWith([](Manifest& m) { m.SizeBytes -= 1; }), "batch totals or text limits violated",
       "header one byte less than its items"},
      {[] { return batchOfTexts(8, 32'768); }, "", "eight texts totalling 256 KiB"},
      {[] { return batchOfTexts(9, 1); }, "batch totals or text limits violated", "nine texts"},
      {[] { return batchOfTexts(5, 65'536); }, "batch totals or text limits violated",
       "texts totalling more than 256 KiB"},
      {batchWith([](Manifest& m) { m.FolderEntries = std::vector<FolderEntry>{}; }),
       "non-folder manifest must not include folderEntries", "a batch with a listing"},
      {[] {
         Manifest f = folderManifest();
         // The folder and the file are both built as item-0, so without this the duplicate itemId
         // rule would answer.
         f.ItemID = "item-1";
         return batchOf({fileManifest(), f});
       },
       "", "batch holding a folder"},
  });
}

// The digest is taken over decoded values, so white space, key order, unknown keys and a null list
// in the JSON must not show in it.
TEST(ManifestDigest, SameContentSameDigestWhateverTheJSONLayout) {
  const std::string a = R"({"transferId":"00000000-0000-4000-8000-000000000003","itemId":"item-0",)"
                        R"("kind":"folder","name":"photos","sizeBytes":7,"sha256":")" +
                        hexOf('c') + R"(","folderEntries":[{"path":"a","directory":true,"sizeBytes":0},)"
                        R"({"path":"a/b.txt","directory":false,"sizeBytes":3},)"
                        R"({"path":"c.txt","directory":false,"sizeBytes":4}]})";
  // The same folder with its keys in another order, an extra key inside an entry and "items" given
  // as null, which decodes as absent. The order of the entries stays the same, because that order
  // does count.
  const std::string b = "{\n  \"folderEntries\" : [ { \"sizeBytes\":0, \"directory\":true, \"path\":\"a\" },\n"
                        "  {\"directory\":false,\"path\":\"a/b.txt\",\"sizeBytes\":3,\"extra\":1},"
                        "{\"sizeBytes\":4,\"path\":\"c.txt\",\"directory\":false} ],\n"
                        "  \"sha256\" : \"" + hexOf('c') + "\", \"sizeBytes\" : 7, \"name\":\"photos\",\n"
                        "  \"items\": null, \"kind\":\"folder\", \"itemId\":\"item-0\",\n"
                        "  \"transferId\":\"00000000-0000-4000-8000-000000000003\"\n}";
  auto ma = DecodeManifest(a);
  auto mb = DecodeManifest(b);
  ASSERT_TRUE(ma) << ma.error().Text();
  ASSERT_TRUE(mb) << mb.error().Text();
  auto da = ma->Digest();
  auto db = mb->Digest();
  ASSERT_TRUE(da) << da.error().Text();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(*da, *db);
  // Also ties the decoded manifests to one built in memory, so two decodes that went wrong in the
  // same way would not pass.
  EXPECT_EQ(*da, *folderManifest().Digest());
}

// Each change has to leave a manifest that still passes the rules, otherwise there is no digest to
// compare. Several edits therefore alter two places to keep the totals right.
TEST(ManifestDigest, AnyChangeChangesTheDigest) {
  struct Change {
    std::function<Manifest()> make;
    const char* why;
  };
  // One child of each single kind, so that item fields and listing entries can both be edited. The
  // sizes 5 + 11 + 7 give a header of 23 bytes.
  const Manifest base = batchOf({fileManifest(), textManifest(), [] {
                                   Manifest f = folderManifest();
                                   // Moves the folder off item-0, which the file already uses.
                                   f.ItemID = "item-9";
                                   return f;
                                 }()});
  const auto baseDigest = base.Digest();
  ASSERT_TRUE(baseDigest) << baseDigest.error().Text();
  // The outer lambda refers to base, but the builder it returns holds its own copy. Each change so
  // starts from the unedited batch, not from the result of the change before.
  auto edited = [&base](auto edit) {
    return std::function<Manifest()>([base, edit] {
      Manifest m = base;
      edit(m);
      return m;
    });
  };
  const std::vector<Change> changes = {
      {edited([](Manifest& m) { m.Name = "3 Items"; }), "header name"},
      {edited([](Manifest& m) { m.SHA256 = hexOf('e'); }), "header digest"},
      {edited([](Manifest& m) { m.TransferID = uuid(101); }), "header transferId"},
      {edited([](Manifest& m) { (*m.Items)[0].Name = "report.PDF"; }), "item name"},
      {edited([](Manifest& m) { (*m.Items)[0].ItemID = "item-7"; }), "item id"},
      {edited([](Manifest& m) { (*m.Items)[1].SHA256 = hexOf('f'); }), "item digest"},
      {edited([](Manifest& m) {
         (*m.Items)[0].SizeBytes += 1;
         // The header follows the item, 23 to 24 bytes; without this the batch would be refused
         // for its totals.
         m.SizeBytes += 1;
       }),
       "item size"},
      {edited([](Manifest& m) { std::swap((*m.Items)[0], (*m.Items)[1]); }), "item order"},
      {edited([](Manifest& m) { (*(*m.Items)[2].FolderEntries)[2].Path = "d.txt"; }), "entry path"},
      {edited([](Manifest& m) {
         auto& entries = *(*m.Items)[2].FolderEntries;
         // Swaps "a/b.txt" with "c.txt". Directory "a" still comes before its child, so the
         // listing stays valid and only the order differs.
         std::swap(entries[1], entries[2]);
       }),
       "entry order"},
      {edited([](Manifest& m) {
         auto& entries = *(*m.Items)[2].FolderEntries;
         // The sizes 3 and 4 change places, so the sum stays 7 and only the assignment of sizes to
         // paths differs.
         entries[1].SizeBytes = 4;
         entries[2].SizeBytes = 3;
       }),
       "entry sizes moved between entries"},
      {edited([](Manifest& m) {
         auto& entries = *(*m.Items)[2].FolderEntries;
         // A directory has size 0, so adding one leaves both the folder's and the batch's total as
         // they were.
         entries.push_back({"empty", true, 0});
       }),
       "an added directory entry"},
  };
  for (const auto& c : changes) {
    auto d = c.make().Digest();
    ASSERT_TRUE(d) << c.why << ": " << d.error().Text();
    EXPECT_NE(*d, *baseDigest) << c.why;
  }
}

// Spells out the hashed bytes by hand, so that a change of layout is noticed even if all digests
// change together. For this file they are 27 bytes of label, six length prefixes of 4 bytes and
// 121 bytes of field text, 172 in all.
TEST(ManifestDigest, HashInputLayoutOfASingleFile) {
  const Manifest m = fileManifest();
  auto in = m.HashInput();
  ASSERT_TRUE(in);
  // The explicit count of 27 keeps the zero byte after the 26-character label. Without it the
  // constructor would stop at that zero.
  std::string want("kestrava/quick-transfer/v1\0", 27);
  // Appends a field as its 32-bit length, lowest byte first, and then its bytes: "item-0" becomes
  // 06 00 00 00 and six characters. The prefix keeps neighbouring fields apart, so "ab" + "c" and
  // "a" + "bc" give different input.
  auto field = [&want](const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    want.push_back(static_cast<char>(n & 0xFF));
    want.push_back(static_cast<char>((n >> 8) & 0xFF));
    want.push_back(static_cast<char>((n >> 16) & 0xFF));
    want.push_back(static_cast<char>((n >> 24) & 0xFF));
    want += s;
  };
  // The order of the fields is part of the layout. The size goes in as decimal text, here "5", not
  // as a binary number, and the absent lists add nothing.
  for (const std::string& s : {m.TransferID, m.ItemID, std::string(m.KindText()), m.Name, std::string("5"), m.SHA256}) field(s);
  EXPECT_EQ(*in, want);
}

// The lengths leave out a closing zero byte: the 26 here and the 27 bytes that open the hash input
// above differ by just that byte.
TEST(ManifestLabels, ExactLengths) {
  EXPECT_EQ(kManifestDigestLabel.size(), 26u);
  EXPECT_EQ(kBatchManifestDigestLabel.size(), 32u);
}

// The names are std::string so that a case can hold a zero byte or invalid UTF-8, and they are
// measured in bytes.
struct NameCase {
  std::string name;
  std::string want;  // empty: accepted
  const char* why;
};

// Blankness, length and encoding are judged before single characters. " \t " is therefore an
// invalid name and not one with a bad character, and the overlong slash C0 AF fails as broken
// UTF-8 and not as a slash. Length counts bytes: 254 letters plus a two-byte accented one make
// 256, one too many. U+00A0 is refused when a name has nothing but white space, yet accepted
// inside a name, while U+009F just below it is a control character.
TEST(ManifestNames, ItemNameRule) {
  const std::vector<NameCase> cases = {
      {"report.pdf", "", "ordinary"},
      {std::string(255, 'n'), "", "255 bytes"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "", "accents and emoji"},
      {"con", "", "device names are not an item-name concern"},
      {"", "invalid item name", "empty"},
      {" \t ", "invalid item name", "ASCII white space only"},
      {"\xE3\x80\x80\xC2\xA0", "invalid item name", "ideographic space and NBSP only"},
      {".", "invalid item name", "dot"},
      {"..", "invalid item name", "dot dot"},
      {std::string(256, 'n'), "invalid item name", "256 bytes"},
      {std::string(254, 'n') + "\xC3\xA9", "invalid item name", "256 bytes counted in UTF-8"},
      {"bad\xFF", "invalid item name", "invalid UTF-8"},
      {"\xC0\xAF", "invalid item name", "overlong slash"},
      {"a/b", "invalid character in item name", "slash"},
      {"a:b", "invalid character in item name", "colon"},
      {"a\\b", "invalid character in item name", "backslash"},
      {std::string("a\0b", 3), "invalid character in item name", "NUL"},
      {"a\x1F", "invalid character in item name", "U+001F"},
      {"a\x7F", "invalid character in item name", "DEL"},
      {"a\xC2\x80", "invalid character in item name", "U+0080"},
      {"a\xC2\x9F", "invalid character in item name", "U+009F"},
      {"a\xC2\xA0z", "", "U+00A0 inside a name"},
      {"..a", "", "dots followed by text"},
  };
  for (const auto& c : cases) {
    auto st = validateManifestItemName(c.name);
    // An empty `want` means the name must be accepted. The refusal text is in the message, so a
    // failure shows which rule objected.
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.why << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.why;
      EXPECT_EQ(st.error().Text(), c.want) << c.why;
    }
  }
}

// The device check takes the part before the first dot and ignores case: "NUL.tar.gz" is judged by
// "NUL" and "com9.x" by "com9", while COM0, COM10 and "console" match no device. The refusal
// quotes the segment as it was given, not the stem. Two spaces count as blank, which is reported
// ahead of the trailing-space rule.
TEST(ManifestNames, FolderSegmentRule) {
  const std::vector<NameCase> cases = {
      {"photos", "", "ordinary"},
      {"COM0", "", "COM0 is no device"},
      {"COM10", "", "COM10 is no device"},
      {"console", "", "longer than a device name"},
      {".hidden", "", "leading dot"},
      {std::string(255, 's'), "", "255 bytes"},
      {"", "invalid folder segment", "empty"},
      {"  ", "invalid folder segment", "spaces only"},
      {".", "invalid folder segment", "dot"},
      {"..", "invalid folder segment", "dot dot"},
      {std::string(256, 's'), "invalid folder segment", "256 bytes"},
      {"x\xFF", "invalid folder segment", "invalid UTF-8"},
      {"a.", "folder segment must not end with dot or space", "trailing dot"},
      {"a ", "folder segment must not end with dot or space", "trailing space"},
      {"a:b", "forbidden character in folder segment", "colon"},
      {"a\\b", "forbidden character in folder segment", "backslash"},
      {"a\tb", "forbidden character in folder segment", "tab"},
      {"a\xC2\x85", "forbidden character in folder segment", "NEL"},
      {"con", R"(reserved device name "con")", "con"},
      {"con.txt", R"(reserved device name "con.txt")", "con with an extension"},
      {"Lpt3", R"(reserved device name "Lpt3")", "mixed-case LPT3"},
      {"NUL.tar.gz", R"(reserved device name "NUL.tar.gz")", "stem before the first dot"},
      {"aux", R"(reserved device name "aux")", "aux"},
      {"com9.x", R"(reserved device name "com9.x")", "com9"},
  };
  for (const auto& c : cases) {
    auto st = validateFolderSegment(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.why << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.why;
      EXPECT_EQ(st.error().Text(), c.want) << c.why;
    }
  }
}

// `total` is what the folder's header would state. It is given apart from the entries so that a
// case can make the two disagree.
struct ListingCase {
  std::vector<FolderEntry> entries;
  std::int64_t total;
  std::string want;  // empty: accepted
  const char* why;
};

// Directories carry size 0; any other size is refused, so the one case that needs it builds its
// entry by hand.
FolderEntry dir(std::string p) { return {std::move(p), true, 0}; }
FolderEntry file(std::string p, std::int64_t n) { return {std::move(p), false, n}; }

// A chain a, a/a, a/a/a, ... of `depth` directories.
std::vector<FolderEntry> chain(std::size_t depth) {
  std::vector<FolderEntry> out;
  std::string p = "a";
  // Each path is stored before it grows, so a parent always stands before its child, as the
  // listing rules demand. chain(3) gives a, a/a and a/a/a.
  for (std::size_t i = 0; i < depth; ++i) {
    out.push_back(dir(p));
    p += "/a";
  }
  return out;
}

// Flat files whose path lengths add up to `bytes` (segments at most 255 bytes long).
std::vector<FolderEntry> flatPaths(std::size_t bytes) {
  std::vector<FolderEntry> out;
  // Each path takes up to 255 bytes until the requested sum is used up. For 524,288 that is 2056
  // full paths and a last one of 8 bytes, 2057 entries in all, which stays below the limit of 5000
  // entries.
  for (int i = 0; bytes > 0; ++i) {
    const std::size_t len = std::min<std::size_t>(bytes, 255);
    std::string p = std::to_string(i) + "_";
    // Pads the number with 'p' up to the wanted length. The number at the front keeps the paths
    // distinct. A last piece shorter than its number would be cut instead: the sums used here
    // leave 8 and 9 bytes, enough for "2056_".
    p.resize(len, 'p');
    out.push_back(file(p, 0));
    bytes -= len;
  }
  return out;
}

// Many cases rest on which rule answers first. 5000 equal entries pass the count and then fail as
// duplicates, which proves the limit without 5000 different paths. A path of 1025 bytes in one
// segment is refused for its path length, not for the segment. A file of 2^43 bytes plus one more
// byte reports overflow although the expected total of 0 is wrong as well. Duplicates and parents
// are matched without regard to case, but a refusal names the path as written, and the later one
// of a pair.
TEST(ManifestListing, ValidateFolderEntries) {
  const std::vector<ListingCase> cases = {
      {{}, 0, "", "empty listing"},
      {{dir("a"), file("a/b.txt", 3), file("c", 4)}, 7, "", "nested"},
      {chain(32), 0, "", "32 segments deep"},
      {std::vector<FolderEntry>(5000, dir("x")), 0, "case-insensitive duplicate folder path: x",
       "5000 entries are allowed (then the duplicate fails)"},
      {std::vector<FolderEntry>(5001, dir("x")), 0, "folder exceeds 5000 entries", "5001 entries"},
      {{file("", 0)}, 0, "invalid folder entry path length", "empty path"},
      {{file(std::string(1025, 'p'), 0)}, 0, "invalid folder entry path length", "1025-byte path"},
      {{file("p\xFF", 0)}, 0, "invalid folder entry path length", "invalid UTF-8 path"},
      {{dir("a"), file("a/" + std::string(256, 'p'), 0)}, 0, "invalid folder segment",
       "a segment of 256 bytes inside a short path"},
      {[] {
         auto c = chain(32);
         // The longer path is built as a separate string before push_back runs, so growing the
         // vector can't disturb the element it was read from. The result has 33 segments, one over
         // the limit.
         c.push_back(dir(c.back().Path + "/a"));
         return c;
       }(),
       0, "folder depth out of bounds", "33 segments"},
      {{file("a/", 0)}, 0, "invalid folder segment", "trailing slash"},
      {{file("/a", 0)}, 0, "invalid folder segment", "leading slash"},
      {{dir("a"), file("a//b", 0)}, 0, "invalid folder segment", "doubled slash"},
      {{dir("a"), file("a/./b", 0)}, 0, "invalid folder segment", "dot segment"},
      {{dir("a"), file("a/../b", 0)}, 0, "invalid folder segment", "dot-dot segment"},
      {{dir("a."), file("b", 0)}, 0, "folder segment must not end with dot or space", "trailing dot"},
      {{file("a:b", 0)}, 0, "forbidden character in folder segment", "colon"},
      {{dir("x"), file("x/con.txt", 0)}, 0, R"(reserved device name "con.txt")", "reserved name deeper down"},
      {{dir("A"), dir("a")}, 0, "case-insensitive duplicate folder path: a", "A and a"},
      {{file("\xC3\x84.txt", 1), file("\xC3\xA4.TXT", 1)}, 2,
       "case-insensitive duplicate folder path: \xC3\xA4.TXT", "non-ASCII case pair"},
      {{file("caf\xC3\xA9", 1), file("cafe\xCC\x81", 1)}, 2,
       "case-insensitive duplicate folder path: cafe\xCC\x81", "composed and decomposed forms"},
      {{file("\xE2\x84\xAA", 1), file("k", 1)}, 2, "case-insensitive duplicate folder path: k",
       "Kelvin sign normalises to K"},
      {{file("a/b.txt", 3), dir("a")}, 3, "folder entry a/b.txt missing preceding directory parent",
       "child before its directory"},
      {{file("a", 0), file("a/b", 0)}, 0, "folder entry a/b missing preceding directory parent",
       "parent is a file"},
      {{dir("a"), file("a/b/c", 0)}, 0, "folder entry a/b/c missing preceding directory parent",
       "grandparent present, parent missing"},
      {{dir("A"), file("a/b", 1)}, 1, "", "parent matched case-insensitively"},
      {{dir("a"), dir("a/B"), file("A/b/c", 2)}, 2, "", "every level matched case-insensitively"},
      {{dir("d")}, 0, "", "directory of size 0"},
      {{{"d", true, 1}}, 1, "invalid folder entry size", "directory with a size"},
      {{file("f", -1)}, -1, "invalid folder entry size", "negative size"},
      {{file("f", kTiB8 + 1)}, kTiB8 + 1, "invalid folder entry size", "size over 2^43"},
      {{file("f", kTiB8)}, kTiB8, "", "one file of 2^43"},
      {{file("f", kTiB8), file("g", 1)}, 0, "folder size overflow", "sum over 2^43"},
      {{file("f", 3)}, 4, "folder size mismatch: sum=3 want=4", "expected total differs"},
      {{file("f", 0)}, -1, "folder size mismatch: sum=0 want=-1", "negative expected total"},
      {flatPaths(524'288), 0, "", "path metadata of exactly 524,288 bytes"},
      {flatPaths(524'289), 0, "folder path metadata exceeds 24 KiB", "one byte more"},
  };
  for (const auto& c : cases) {
    // Entries and expected total go in together, since the sum is part of the validation.
    auto st = ValidateFolderEntries(c.entries, c.total);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.why << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.why;
      EXPECT_EQ(st.error().Text(), c.want) << c.why;
    }
  }
}

// Two paths with the same folded form count as one name. Composing comes first, so E followed by
// U+0301 becomes a single accented letter and is then lowered. Lower-casing looks at one character
// at a time: both sigmas of the third case become U+03C3, where a rule that knows word endings
// would give U+03C2 for the last. Slashes stay as they are.
TEST(ManifestListing, FoldFolderPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Photos/2024/IMG.JPG", "photos/2024/img.jpg"},
      {"E\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},             // NFC before lower-casing
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // per-character: no final sigma
      {"\xC4\xB0", "i"},                                         // simple mapping of U+0130
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FoldFolderPath(in), want) << in;
}

TEST(ManifestText, QuoteText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file", R"("file")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"nb\xC2\xA0sp", R"("nb\u00a0sp")"},
      {"zw\xE2\x80\x8Bsp", R"("zw\u200bsp")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xEE\x80\x80", R"("\ue000")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"bad\xFF\xC3", R"("bad\xff\xc3")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteText(in), want) << want;
}

// Absent and empty lists must stay apart after decoding, because the rules treat them differently:
// a folder without a listing is refused and one with an empty listing passes. Decoding itself
// applies none of these rules, so even an item without any fields is accepted here.
TEST(ManifestJSON, ListPresence) {
  struct Case {
    const char* json;
    bool items;
    std::size_t itemCount;
    bool entries;
    const char* why;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"file"})", false, 0, false, "both absent"},
      {R"({"items":null,"folderEntries":null})", false, 0, false, "null is absent"},
      {R"({"items":[],"folderEntries":[]})", true, 0, true, "empty arrays are present"},
      {R"({"items":[{}],"folderEntries":[{"path":"a"}]})", true, 1, true, "non-empty"},
      {R"({"items":[null]})", true, 1, false, "a null item is a zero-valued item"},
  };
  for (const auto& c : cases) {
    auto m = DecodeManifest(c.json);
    ASSERT_TRUE(m) << c.why << ": " << m.error().Text();
    EXPECT_EQ(m->Items.has_value(), c.items) << c.why;
    // The size can only be read when the list is present; for the absent cases itemCount is not
    // looked at.
    if (m->Items) {
      EXPECT_EQ(m->Items->size(), c.itemCount) << c.why;
    }
    EXPECT_EQ(m->FolderEntries.has_value(), c.entries) << c.why;
  }
}

// Keys match by exact case, so "TransferId" is one more unknown key and doesn't replace
// "transferId". Values that the rules would refuse, such as a size of -4 or a directory with 9
// bytes, are kept as read, because judging them is left to Digest.
TEST(ManifestJSON, DecodeFieldsAndIgnoredKeys) {
  auto m = DecodeManifest(
      R"({"TransferId":"X","transferId":"t","itemId":"i","kind":"folder","name":"n","sizeBytes":-4,)"
      R"("sha256":"s","unknown":{"a":[1]},"folderEntries":[{"path":"p","directory":true,"sizeBytes":9,"z":0}]})");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->TransferID, "t");
  EXPECT_EQ(m->ItemID, "i");
  EXPECT_EQ(m->Kind, ItemKind::kFolder);
  // Stays empty for a known kind, whose text follows from Kind alone.
  EXPECT_EQ(m->UnknownKind, "");
  EXPECT_EQ(m->Name, "n");
  EXPECT_EQ(m->SizeBytes, -4);
  EXPECT_EQ(m->SHA256, "s");
  ASSERT_TRUE(m->FolderEntries);
  ASSERT_EQ(m->FolderEntries->size(), 1u);
  EXPECT_EQ((*m->FolderEntries)[0], (FolderEntry{"p", true, 9}));
}

// An unknown kind doesn't fail the decode. Its text is kept so that it can be quoted in the
// refusal and written back unchanged, while null and a missing member both end up as an empty
// text.
TEST(ManifestJSON, KindsTheDecoderLacksAreKeptAsTextAndRefusedByTheRules) {
  struct Case {
    const char* kindJSON;  // the "kind" member, or none
    ItemKind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"("kind":"text",)", ItemKind::kText, "text"},
      {R"("kind":"zip",)", ItemKind::kUnknown, "zip"},
      {R"("kind":"FOLDER",)", ItemKind::kUnknown, "FOLDER"},
      {R"("kind":"",)", ItemKind::kUnknown, ""},
      {R"("kind":null,)", ItemKind::kUnknown, ""},
      {"", ItemKind::kUnknown, ""},
  };
  for (const auto& c : cases) {
    // The kind member brings its own comma, so an empty kindJSON leaves it out and the JSON stays
    // well formed. The other fields are valid, which makes the kind the only possible ground for
    // refusal.
    const std::string json = std::string(R"({"transferId":")") + uuid(1) + R"(","itemId":"item-0",)" +
                             c.kindJSON + R"("name":"a","sizeBytes":1,"sha256":")" + hexOf('a') + R"("})";
    auto m = DecodeManifest(json);
    ASSERT_TRUE(m) << json << ": " << m.error().Text();
    EXPECT_EQ(m->Kind, c.kind) << json;
    EXPECT_EQ(m->KindText(), c.text) << json;
    EXPECT_EQ(m->UnknownKind, c.kind == ItemKind::kUnknown ? c.text : "") << json;
    // Written back with the text it came with, absent or null as an empty one.
    EXPECT_NE(EncodeManifest(*m).find(std::string(R"("kind":")") + c.text + "\""), std::string::npos)
        << json;
    auto digest = m->Digest();
    if (c.kind == ItemKind::kUnknown) {
      ASSERT_FALSE(digest) << json;
      // Plain quotes are enough to form the expected text because no kind in this table holds a
      // character that needs escaping.
      EXPECT_EQ(digest.error().Text(), "unsupported transfer kind \"" + std::string(c.text) + "\"");
    } else {
      EXPECT_TRUE(digest) << json << ": " << digest.error().Text();
    }
  }
}

// Integers are judged by how they are written: 5.0 and 5e0 are refused although their value is
// whole. 9223372036854775808 is one above the signed 64-bit maximum and gets a text of its own.
// Items are decoded as manifests in their turn, so a bad field inside an item reads just like one
// at the top, while fields of a listing entry carry the prefix "folderEntries.".
TEST(ManifestJSON, DecodeRefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* want;
    const char* why;
  };
  const std::vector<Case> cases = {
      {R"({"sizeBytes":"5"})", R"(manifest field "sizeBytes" must be an integer)", "size as text"},
      {R"({"sizeBytes":5.0})", R"(manifest field "sizeBytes" must be an integer)", "size with a fraction part"},
      {R"({"sizeBytes":5e0})", R"(manifest field "sizeBytes" must be an integer)", "size in exponent form"},
      {R"({"sizeBytes":9223372036854775808})", R"(manifest field "sizeBytes" must be a signed 64-bit integer)",
       "size beyond 64 signed bits"},
      {R"({"name":7})", R"(manifest field "name" must be a string)", "name as number"},
      {R"({"kind":true})", R"(manifest field "kind" must be a string)", "kind as bool"},
      {R"({"items":{}})", R"(manifest field "items" must be an array)", "items as object"},
      {R"({"items":[{"sha256":1}]})", R"(manifest field "sha256" must be a string)", "inside an item"},
      {R"({"items":[5]})", "manifest must be a JSON object", "item that is not an object"},
      {R"({"folderEntries":"a"})", R"(manifest field "folderEntries" must be an array)", "listing as text"},
      {R"({"folderEntries":[1]})", R"(manifest field "folderEntries" must be an array of objects)",
       "entry that is not an object"},
      {R"({"folderEntries":[{"directory":"true"}]})",
       R"(manifest field "folderEntries.directory" must be a boolean)", "directory as text"},
      {R"({"folderEntries":[{"path":["a"]}]})", R"(manifest field "folderEntries.path" must be a string)",
       "path as array"},
      {R"([])", "manifest must be a JSON object", "top-level array"},
      {R"({"name":"x")", "incomplete JSON", "truncated"},
  };
  for (const auto& c : cases) {
    auto m = DecodeManifest(c.json);
    ASSERT_FALSE(m) << c.why;
    // The whole text is compared, so rewording a decoder message means changing this table as
    // well.
    EXPECT_EQ(m.error().Text(), c.want) << c.why;
  }
}

// The output is compared as one exact string, which fixes the order of the keys and the lack of
// white space as well as the values.
TEST(ManifestJSON, EncodeWritesListsOnlyWhenNonEmpty) {
  Manifest m = fileManifest();
  // Both lists are present but empty, and neither key may appear in the output below.
  m.Items = std::vector<Manifest>{};
  m.FolderEntries = std::vector<FolderEntry>{};
  EXPECT_EQ(EncodeManifest(m),
            R"({"transferId":"00000000-0000-4000-8000-000000000001","itemId":"item-0","kind":"file",)"
            R"("name":"report.pdf","sizeBytes":5,"sha256":")" + hexOf('a') + R"("})");

  const Manifest f = folderManifest();
  EXPECT_EQ(EncodeManifest(f),
            R"({"transferId":"00000000-0000-4000-8000-000000000003","itemId":"item-0","kind":"folder",)"
            R"("name":"photos","sizeBytes":7,"sha256":")" + hexOf('c') + R"(","folderEntries":[)"
            R"({"path":"a","directory":true,"sizeBytes":0},{"path":"a/b.txt","directory":false,"sizeBytes":3},)"
            R"({"path":"c.txt","directory":false,"sizeBytes":4}]})");

  // Encoding and decoding must give back an equal batch, children included. Each list in it is
  // either absent or filled, so dropping empty lists has no part in the comparison.
  const Manifest b = batchOf({fileManifest(), textManifest()});
  auto back = DecodeManifest(EncodeManifest(b));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, b);
}

}  // namespace
}  // namespace kestrava::quicktransfer
