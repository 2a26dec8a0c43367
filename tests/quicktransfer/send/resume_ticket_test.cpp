// The ticket of a send that broke off: what it keeps of a prepared send, its file, the send
// prepared again from it without reading the content, and what it refuses.
#include "quicktransfer/send/resume_ticket.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "quicktransfer/send/sender.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The value has the shape of a version 4 UUID, which matters: the ID becomes the name of the
// ticket's file and is checked on decoding.
constexpr const char* kRecordID = "0b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f";
// Passed in as the current time in milliseconds, so expiry is tested without the system clock.
constexpr std::int64_t kNow = 1'800'000'000'000;

TargetEndpoint receiver() {
  TargetEndpoint t;
  t.PeerName = "Desk";
  t.Host = "192.168.1.20";
  t.Port = 48123;
  t.CertSHA256 = std::string(64, 'c');
  t.SupportsBatch = true;
  return t;
}

// Everything an item hands out, read to its end.
std::string contentOf(const preparedItem& item) {
  auto src = item.open();
  EXPECT_TRUE(src.has_value());
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = (*src)->Read(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  (void)(*src)->Close();
  return out;
}

// A batch of a file, a folder of two files and a text, prepared as a send prepares it.
struct Batch {
  // Declared first, hence destroyed last: the drafts and the prepared items refer to files in this
  // directory.
  TempDir dir;
  std::vector<DraftItem> drafts;
  PreparedManifest prepared;

  Batch() {
    WriteFile(dir / "report.pdf", std::string(70'000, 'r'));
    fs::create_directories(dir / "photos" / "2026");
    WriteFile(dir / "photos" / "a.jpg", std::string(5'000, 'a'));
    WriteFile(dir / "photos" / "2026" / "b.jpg", std::string(9'000, 'b'));
    // The order is relied on further down, where tests address item 0 as the file, 1 as the folder
    // and 2 as the text.
    drafts.push_back(*PrepareDraftItem((dir / "report.pdf").string()));
    drafts.push_back(*PrepareDraftItem((dir / "photos").string()));
    drafts.push_back(*PrepareTextDraftItem("the door code is on the fridge"));
    auto built = buildPreparedManifest(CancelToken(), drafts);
    EXPECT_TRUE(built.has_value());
    prepared = std::move(*built);
  }

  ResumeTicket ticket() const {
    auto t = MakeResumeTicket(prepared, drafts, receiver(), kRecordID, 12'345, kNow + 1000);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().Text());
    return *t;
  }
};

TEST(ResumeTicket, TakesUpThePreparedSendWithoutReadingItAgain) {
  Batch b;
  const ResumeTicket made = b.ticket();
  auto decoded = DecodeResumeTicket(EncodeResumeTicket(made));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  // Encoding both and comparing the texts covers each field the ticket writes, without listing
  // them here.
  EXPECT_EQ(EncodeResumeTicket(*decoded), EncodeResumeTicket(made));
  EXPECT_EQ(decoded->keptBytes, 12'345);
  EXPECT_EQ(decoded->Target().Host, "192.168.1.20");
  EXPECT_EQ(decoded->Target().Port, 48123);
  ASSERT_EQ(decoded->items.size(), 3u);
  EXPECT_EQ(decoded->items[1].files.size(), 2u) << "a folder keeps each of its files";

  auto again = PreparedFromTicket(CancelToken(), *decoded);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->digest, b.prepared.digest);
  EXPECT_EQ(again->manifest, b.prepared.manifest);
  ASSERT_EQ(again->items.size(), b.prepared.items.size());
  for (std::size_t i = 0; i < again->items.size(); ++i) {
    EXPECT_EQ(again->items[i].manifest, b.prepared.items[i].manifest) << i;
    EXPECT_EQ(contentOf(again->items[i]), contentOf(b.prepared.items[i])) << i;
  }
  const std::vector<DraftItem> drafts = decoded->Drafts();
  ASSERT_EQ(drafts.size(), 3u);
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    // Only kind, path and text are compared, the parts that lead back to the content; whether
    // draft IDs survive is left open.
    EXPECT_EQ(drafts[i].Kind, b.drafts[i].Kind) << i;
    EXPECT_EQ(drafts[i].LocalPath, b.drafts[i].LocalPath) << i;
    EXPECT_EQ(drafts[i].TextBody, b.drafts[i].TextBody) << i;
  }
}

TEST(ResumeTicket, AnyFileThatIsNoLongerWhatWasReadIsRefused) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten with the same size", [](const fs::path& d) {
         // The size stays at 70,000, so size alone cannot reveal the change.
         WriteFile(d / "report.pdf", std::string(70'000, 'R'));
       }},
      {"grown", [](const fs::path& d) { WriteFile(d / "report.pdf", std::string(70'001, 'r')); }},
      {"replaced by another file", [](const fs::path& d) {
         // Name, size and content all match the old file; what differs is its identity on disk,
         // since a new file was written and renamed over it.
         WriteFile(d / "other", std::string(70'000, 'r'));
         fs::rename(d / "other", d / "report.pdf");
       }},
      {"a folder's file removed", [](const fs::path& d) { fs::remove(d / "photos" / "a.jpg"); }},
      {"a folder's nested file rewritten", [](const fs::path& d) {
         WriteFile(d / "photos" / "2026" / "b.jpg", std::string(9'000, 'x'));
       }},
  };
  for (const Case& c : cases) {
    // A new batch for each row keeps the changes from adding up, and the ticket is taken before
    // the change, so it describes the files as they were.
    Batch b;
    const ResumeTicket t = b.ticket();
    c.change(b.dir.path());
    auto again = PreparedFromTicket(CancelToken(), t);
    ASSERT_FALSE(again.has_value()) << c.why;
    EXPECT_EQ(again.error().Text(), "selected file changed during transfer") << c.why;
  }
}

TEST(ResumeTicket, ASendWithAFileItCouldNotIdentifyHasNoTicket) {
  Batch b;
  // The other two items are still complete, yet one item without its sources is enough to refuse
  // the whole ticket, since a resumed send needs each of them.
  b.prepared.items[1].sources.reset();
  EXPECT_FALSE(MakeResumeTicket(b.prepared, b.drafts, receiver(), kRecordID, 1, kNow).has_value());
}

TEST(ResumeTicket, DecodingRefusesAnythingButAWholeTicket) {
  Batch b;
  const json::object good = json::parse(EncodeResumeTicket(b.ticket())).as_object();
  struct Case {
    const char* why;
    std::function<void(json::object&)> spoil;
  };
  // Each row spoils one thing in a ticket that is otherwise whole. The ID "../settings" would
  // point outside the ticket directory once used in a file name, 70000 is above the highest port,
  // 65535, and dropping one item leaves two against the manifest's three.
  const std::vector<Case> cases = {
      {"another version", [](json::object& o) { o["version"] = 2; }},
      {"a record id that is no id", [](json::object& o) { o["historyId"] = "../settings"; }},
      {"no port", [](json::object& o) { o["port"] = 0; }},
      {"a port beyond range", [](json::object& o) { o["port"] = 70000; }},
      {"a certificate that is no digest", [](json::object& o) { o["certSha256"] = "abc"; }},
      {"negative kept bytes", [](json::object& o) { o["keptBytes"] = -1; }},
      {"an item fewer than the manifest", [](json::object& o) { o["items"].as_array().pop_back(); }},
      {"a file item with no file", [](json::object& o) {
         o["items"].as_array()[0].as_object()["files"] = json::array{};
       }},
      {"a text item without its text", [](json::object& o) {
         o["items"].as_array()[2].as_object().erase("text");
       }},
      {"an item of the batch kind", [](json::object& o) {
         o["items"].as_array()[2].as_object()["kind"] = "batch";
       }},
      {"a file without its identity", [](json::object& o) {
         o["items"].as_array()[0].as_object()["files"].as_array()[0].as_object().erase("changedNs");
       }},
      {"a manifest that breaks its rules", [](json::object& o) {
         o["manifest"].as_object()["sizeBytes"] = -5;
       }},
      {"a field of the wrong type", [](json::object& o) { o["expiresAtMilli"] = "tomorrow"; }},
  };
  for (const Case& c : cases) {
    // Works on a copy, so each row starts from the good ticket and fails for its own defect alone.
    json::object o = good;
    c.spoil(o);
    EXPECT_FALSE(DecodeResumeTicket(json::serialize(o)).has_value()) << c.why;
  }
  EXPECT_FALSE(DecodeResumeTicket("not json").has_value());
  // The unspoiled object goes through the same serializing, which shows that the refusals above
  // come from the changes and not from the round trip.
  EXPECT_TRUE(DecodeResumeTicket(json::serialize(good)).has_value());
}

TEST(ResumeTickets, KeepsOneFilePerRecordUntilItExpiresOrItsRecordGoes) {
  TempDir dir;
  // The directory does not exist yet and the test does not create it, so saving relies on
  // ResumeTickets for that.
  const ResumeTickets tickets(dir / "resume");
  Batch b;
  ResumeTicket t = b.ticket();
  ASSERT_TRUE(tickets.Save(t).has_value());
#ifndef _WIN32
  // Masking with perms::all leaves the nine read, write and execute bits, which must come to owner
  // read and write only: the ticket carries the full text of text items.
  EXPECT_EQ(fs::status(dir / "resume" / (std::string(kRecordID) + ".json")).permissions() &
                fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  auto loaded = tickets.Load(kRecordID, kNow);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(EncodeResumeTicket(*loaded), EncodeResumeTicket(t));

  // The first ID would lead back to the file just saved, so it must be turned down for its form;
  // the last is well formed but has no file. Both, like "*", give the same answer.
  const std::vector<std::string> notTickets = {"../resume/" + std::string(kRecordID), "*",
                                               "1b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f"};
  for (const std::string& id : notTickets) {
    auto none = tickets.Load(id, kNow);
    ASSERT_FALSE(none.has_value()) << id;
    EXPECT_EQ(none.error().Text(), kNothingToResume) << id;
  }
  // The ticket expires at kNow + 1000, and that very millisecond already counts as expired.
  EXPECT_FALSE(tickets.Load(kRecordID, kNow + 1000).has_value()) << "expired";

  // The sweep keeps a valid ticket whose record still wants it, and nothing else.
  ResumeTicket expired = t;
  expired.historyID = "2b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f";
  expired.expiresAtMilli = kNow;
  ResumeTicket orphan = t;
  orphan.historyID = "3b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f";
  ASSERT_TRUE(tickets.Save(expired).has_value());
  ASSERT_TRUE(tickets.Save(orphan).has_value());
  // A name of the right form around JSON that is cut off short: the sweep has to look inside the
  // file to drop it.
  WriteFile(dir / "resume" / "4b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f.json", "{\"version\":1");
  WriteFile(dir / "resume" / "stray.tmp", "x");
  // Five files are in the directory at this point. The returned list and the directory listing
  // below must agree on the single survivor.
  const auto kept = tickets.Sweep(
      kNow, [](const ResumeTicket& k) { return k.historyID == kRecordID; });
  EXPECT_EQ(kept, std::vector<std::string>{kRecordID});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "resume")) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{std::string(kRecordID) + ".json"});

  tickets.Remove(kRecordID);
  EXPECT_FALSE(fs::exists(dir / "resume" / (std::string(kRecordID) + ".json")));
}

}  // namespace
}  // namespace kestrava::quicktransfer
