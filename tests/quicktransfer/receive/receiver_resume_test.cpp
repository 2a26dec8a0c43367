// Resuming against a real receiver on loopback: a sender that asks to resume and breaks off
// half-way keeps its verified bytes and continues from them on the next attempt (approved again
// at once when it proves the same identity), while a sender that does not ask sees exactly the
// conduct of old; kept bytes that no longer check out, or another sender, start over at 0.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "quicktransfer/receive/kept_staging.hpp"
#include "quicktransfer/support/receiver_harness.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::int64_t kMiB = 1 << 20;

std::string Pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  std::uint32_t x = 2'463'534'242u + static_cast<std::uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A file, a folder of two files and a text: 6 MiB and 5 bytes, so a break at 4 MiB falls inside
// the folder's first file.
Item ResumeBatch() {
  return Batch({FileItem("a.bin", Pattern(3 * kMiB, 1), 0),
                FolderItem("dir", {{"x", false, Pattern(2 * kMiB, 2)}, {"y", false, Pattern(kMiB, 3)}}, 1),
                TextItem("hello", 2)});
}

std::int64_t OffsetIn(const std::string& payload) {
  auto v = boost::json::parse(payload);
  return v.as_object().at("acceptedOffset").as_int64();
}

struct Attempt {
  Control c;
  kbp::Envelope hello;
};

Attempt Open(Harness& h, int identity, std::optional<boost::json::value> resume) {
  auto c = Control::Dial(h.Port(), h.Fp());
  EXPECT_TRUE(c.has_value());
  auto hello = c->Hello("Pixel", SharedIdentity(identity).get(), std::chrono::system_clock::now(),
                        std::move(resume));
  EXPECT_TRUE(hello && hello->OK.value_or(false));
  return {std::move(*c), *hello};
}

// The first attempt: offered, approved by the user, 4 MiB streamed and acknowledged, then both
// connections gone at once.
void BreakAtFourMiB(Harness& h, const Item& item, int identity, bool resume) {
  Attempt a = Open(h, identity, resume ? std::optional<boost::json::value>(true) : std::nullopt);
  ASSERT_TRUE(a.c.Offer(item.manifest));
  ASSERT_TRUE(h.receiver->Approve(h.PendingSession(item.manifest.TransferID),
                                  *item.manifest.Digest(), ConflictDecision::kKeepBoth));
  auto token = a.c.Start(item.manifest);
  ASSERT_TRUE(token);
  auto d = Data::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Handshake(*token, item.manifest).value_or(""), kOK);
  for (std::int64_t at = 0; at < 4 * kMiB; at += kMiB) {
    ASSERT_TRUE(d->SendData(at, std::string_view(item.content).substr(at, kMiB)));
  }
  h.AwaitAccepted(4 * kMiB);
  d->conn.Abort();
  a.c.conn.Abort();
}

// The rest of the content from `offset`, END, and the receiver's END_ACK.
void Finish(Harness& h, Control& c, const Item& item, std::int64_t expectOffset) {
  auto start = c.Bound(kbp::type::kTransferStart, item.manifest);
  ASSERT_TRUE(start && start->OK.value_or(false));
  const std::int64_t offset = OffsetIn(start->Payload);
  ASSERT_EQ(offset, expectOffset);
  auto token = PayloadString(*start, "fileToken");
  auto d = Data::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(d && token);
  auto reply = d->Handshake(*token, item.manifest);
  ASSERT_TRUE(reply);
  EXPECT_EQ(OffsetIn(*reply), offset) << "the handshake grants the same offset";
  const auto active = h.receiver->ActiveReceiveSessions();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].ResumedAt, offset);
  EXPECT_EQ(active[0].ConfirmedBytes, offset);
  const auto total = static_cast<std::int64_t>(item.content.size());
  for (std::int64_t at = offset; at < total; at += kMiB) {
    const auto n = std::min<std::int64_t>(kMiB, total - at);
    ASSERT_TRUE(d->SendData(at, std::string_view(item.content).substr(at, n)));
    if (at - offset >= 4 * kMiB) (void)d->ReadFrame();  // keeps within the window
  }
  ASSERT_TRUE(d->SendEnd(total));
  for (;;) {
    auto f = d->ReadFrame();
    ASSERT_TRUE(f) << f.error().Text();
    if (f->first == ksft::Kind::EndAck) break;
  }
}

void ExpectPlaced(Harness& h, const Item& item, bool keptForAnother = false) {
  const auto& items = *item.manifest.Items;
  EXPECT_EQ(ReadFile(h.dir / "a.bin"), std::string_view(item.content).substr(0, items[0].SizeBytes));
  EXPECT_EQ(ReadFile(h.dir / "dir" / "x"), std::string_view(item.content).substr(3 * kMiB, 2 * kMiB));
  EXPECT_EQ(ReadFile(h.dir / "dir" / "y"), std::string_view(item.content).substr(5 * kMiB, kMiB));
  if (keptForAnother) return;
  EXPECT_EQ(h.AwaitListing({"a.bin", "dir"}), (std::vector<std::string>{"a.bin", "dir"}))
      << "no staging left";
}

std::vector<fs::path> Staging(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(kStagingPrefix)) found.push_back(e.path());
  }
  return found;
}

TEST(ReceiverResume, ABrokenTransferContinuesFromItsVerifiedBytesWithoutAskingAgain) {
  Harness h;
  const Item item = ResumeBatch();
  BreakAtFourMiB(h, item, 1, true);
  auto broke = h.AwaitRecord(HistoryState::kInterrupted);
  ASSERT_TRUE(broke);
  EXPECT_EQ(broke->ErrorMessage, kResumableMessage);
  EXPECT_GT(broke->ResumableUntilMilli, h.clock->NowMilli());
  EXPECT_EQ(broke->ConfirmedBytes, 4 * kMiB);
  ASSERT_EQ(Staging(h.dir).size(), 1u);

  Attempt again = Open(h, 1, true);
  const std::string answer = again.hello.Payload;
  EXPECT_NE(answer.find(",\"folders\":true,\"resume\":true}"), std::string::npos)
      << "the field comes last: " << answer;
  auto offer = again.c.Offer(item.manifest);
  ASSERT_TRUE(offer && offer->OK.value_or(false));
  EXPECT_EQ(PayloadString(*offer, "state"), "APPROVED") << "approved a moment ago: not asked again";
  Finish(h, again.c, item, 4 * kMiB);
  auto done = h.AwaitRecord(HistoryState::kCompleted);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->ID, broke->ID) << "one record from the first attempt to the end";
  EXPECT_EQ(done->ResumableUntilMilli, 0);
  EXPECT_EQ(h.history->List().size(), 1u);
  ExpectPlaced(h, item);
}

// The earlier attempt's data connection is still open on this side (the sender's side of it is
// gone without a word): the resumed offer ends it and takes over its staging.
TEST(ReceiverResume, AStalledEarlierAttemptIsTakenOver) {
  Harness h;
  const Item item = ResumeBatch();
  Attempt first = Open(h, 1, true);
  ASSERT_TRUE(first.c.Offer(item.manifest));
  ASSERT_TRUE(h.receiver->Approve(h.PendingSession(item.manifest.TransferID),
                                  *item.manifest.Digest(), ConflictDecision::kKeepBoth));
  Data stalled = OpenData(h, first.c, item.manifest);
  for (std::int64_t at = 0; at < 2 * kMiB; at += kMiB) {
    ASSERT_TRUE(stalled.SendData(at, std::string_view(item.content).substr(at, kMiB)));
  }
  h.AwaitAccepted(2 * kMiB);

  Attempt again = Open(h, 1, true);
  ASSERT_TRUE(again.c.Offer(item.manifest));
  Finish(h, again.c, item, 2 * kMiB);
  ASSERT_TRUE(h.AwaitRecord(HistoryState::kCompleted));
  ExpectPlaced(h, item);
}

// No resume asked (or not in a form that counts): the answer, the staging, the record and the
// next grant are what they always were.
TEST(ReceiverResume, ASenderThatDoesNotAskSeesNoChange) {
  for (const std::optional<boost::json::value>& asks :
       {std::optional<boost::json::value>(), std::optional<boost::json::value>("yes"),
        std::optional<boost::json::value>(1)}) {
    Harness h;
    const Item item = ResumeBatch();
    Attempt probe = Open(h, 1, asks);
    EXPECT_EQ(probe.hello.Payload.find("resume"), std::string::npos) << probe.hello.Payload;
    probe.c.conn.Abort();

    BreakAtFourMiB(h, item, 1, false);
    auto broke = h.AwaitRecord(HistoryState::kInterrupted);
    ASSERT_TRUE(broke);
    // Today's texts: which of the two connections the receiver saw go first decides.
    EXPECT_TRUE(broke->ErrorMessage == kInterruptedMessage || broke->ErrorMessage == kExpiredMessage)
        << broke->ErrorMessage;
    EXPECT_EQ(broke->ResumableUntilMilli, 0);
    EXPECT_EQ(h.AwaitListing({}), std::vector<std::string>{}) << "staging removed";

    Attempt again = Open(h, 1, asks);
    ASSERT_TRUE(again.c.Offer(item.manifest));
    ASSERT_TRUE(h.receiver->Approve(h.PendingSession(item.manifest.TransferID),
                                    *item.manifest.Digest(), ConflictDecision::kKeepBoth));
    Finish(h, again.c, item, 0);
    ExpectPlaced(h, item);
  }
}

// Kept bytes spoiled on disk fail their check: the grant is 0 and the content still arrives
// whole. Another sender never gets the kept offset and is asked as usual.
TEST(ReceiverResume, SpoiledBytesOrAnotherSenderStartOverAtZero) {
  {
    Harness h;
    const Item item = ResumeBatch();
    BreakAtFourMiB(h, item, 1, true);
    ASSERT_TRUE(h.AwaitRecord(HistoryState::kInterrupted));
    const auto staging = Staging(h.dir);
    ASSERT_EQ(staging.size(), 1u);
    WriteFile(staging[0] / "item-0.part", Pattern(3 * kMiB, 9));
    Attempt again = Open(h, 1, true);
    ASSERT_TRUE(again.c.Offer(item.manifest));
    Finish(h, again.c, item, 0);
    ASSERT_TRUE(h.AwaitRecord(HistoryState::kCompleted));
    ExpectPlaced(h, item);
  }
  {
    Harness h;
    const Item item = ResumeBatch();
    BreakAtFourMiB(h, item, 1, true);
    ASSERT_TRUE(h.AwaitRecord(HistoryState::kInterrupted));
    Attempt other = Open(h, 0, true);
    auto offer = other.c.Offer(item.manifest);
    ASSERT_TRUE(offer && offer->OK.value_or(false));
    EXPECT_EQ(PayloadString(*offer, "state"), "AWAITING_APPROVAL");
    const auto offers = h.receiver->PendingOffers();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].ResumeOffset, 0);
    ASSERT_TRUE(h.receiver->Approve(offers[0].SessionID, *item.manifest.Digest(),
                                    ConflictDecision::kKeepBoth));
    Finish(h, other.c, item, 0);
    ExpectPlaced(h, item, true);
    for (int i = 0; i < 300 && Staging(h.dir).size() != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Staging(h.dir).size(), 1u) << "still kept for the sender it belongs to";
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
