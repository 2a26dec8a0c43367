// Transfers over real TLS on loopback: each kind of content end to end, acknowledgements,
// verification failures, interruptions, cancellation, replace with rollback and file tokens.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "quicktransfer/support/receiver_harness.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs a receiver in the test process and drives it as a sender would, over a control connection
// and a data connection. The usual path is fixed: build an item, have it approved on the control
// connection, open the data channel with the granted token, then send data frames and an END.
// Results are read from the close reason, the receive folder, the history record and the
// receiver's own lists. Placement and recording may trail the last frame, so most checks wait for
// the expected listing or state. Time limits are reached by moving the harness clock, not by
// sleeping.
bool NoStaging(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".kestrava-")) return false;
  }
  return true;
}

TEST(DataChannel, FileArrivesVerifiedAndRecorded) {
  Harness h;
  // 3 * 1048576 + 17 = 3145745 bytes, so the content does not end on a MiB boundary and its tail
  // is acknowledged apart from the 2 MiB mark.
  const std::string content(3 * 1024 * 1024 + 17, 'k');
  Item item = FileItem("report.pdf", content);
  Control c = h.Approved(item);
  ASSERT_EQ(h.incoming.size(), 1u);
  EXPECT_EQ(h.incoming[0].SenderName, "Pixel");
  EXPECT_EQ(h.incoming[0].SenderCertSHA256, "");
  Data d = OpenData(h, c, item.manifest);
  auto acks = d.StreamAll(content);
  ASSERT_TRUE(acks.has_value()) << acks.error().Text();
  // The first acknowledgement comes at 2 MiB (2097152), the second at the full length, and the
  // answer to END repeats that length. A change to the acknowledgement interval shows up here.
  EXPECT_EQ(*acks, (std::vector<std::int64_t>{2097152, 3145745, 3145745}));
  EXPECT_EQ(d.AwaitClose().code, 1000);
  EXPECT_EQ(h.AwaitListing({"report.pdf"}), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(ReadFile(h.dir / "report.pdf"), content);
  // Masking with perms::all compares the permission bits alone. 0644 lets the owner write and
  // everyone read, so the file must not keep tighter rights from its time in staging.
  EXPECT_EQ(fs::status(h.dir / "report.pdf").permissions() & fs::perms::all,
            fs::perms(0644));
  EXPECT_TRUE(NoStaging(h.dir));
  auto rec = h.AwaitRecord(HistoryState::kCompleted);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->State, HistoryState::kCompleted);
  EXPECT_EQ(rec->ConfirmedBytes, static_cast<std::int64_t>(content.size()));
  ASSERT_EQ(rec->Items.size(), 1u);
  EXPECT_EQ(rec->Items[0].SavedPath, (h.dir / "report.pdf").string());
  auto summary = h.receiver->CompletedReceiveSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->State, HistoryState::kCompleted);
  EXPECT_EQ(summary->ConfirmedBytes, static_cast<std::int64_t>(content.size()));
  // The control connection outlives the data channel, which has closed by now, and still reports
  // the final state of the transfer.
  auto status = c.Bound(kbp::type::kTransferStatus, item.manifest);
  EXPECT_EQ(PayloadString(*status, "state").value_or(""), "COMPLETED");
}

TEST(DataChannel, TextIsKeptInMemoryOnly) {
  Harness h;
  Item item = TextItem("hello there ✓");
  Control c = h.Approved(item);
  Data d = OpenData(h, c, item.manifest);
  ASSERT_TRUE(d.StreamAll(item.content).has_value());
  auto texts = h.receiver->ReceivedTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, "hello there ✓");
  EXPECT_EQ(texts[0].SenderName, "Pixel");
  EXPECT_EQ(texts[0].ID, item.manifest.TransferID);
  // A text leaves neither a file in the folder nor, on the next line, a completed summary; the
  // list of received texts is the one place it shows up.
  EXPECT_TRUE(h.AwaitListing({}).empty());
  EXPECT_FALSE(h.receiver->CompletedReceiveSummary());
  // After 600 seconds on the harness clock the text must be gone from memory as well.
  h.clock->Advance(std::chrono::seconds(600));
  EXPECT_TRUE(h.receiver->ReceivedTexts().empty());
}

TEST(DataChannel, FolderWithEmptyFileAndEmptySubdirectoryIsReproduced) {
  Harness h;
  // Directories and empty files add no bytes to the stream, which is just "first" followed by
  // "second!", 12 bytes. The entries "a", "empty" and "zero.bin" can therefore be created from the
  // manifest alone.
  Item item = FolderItem("Photos", {{"a", true, ""},
                                    {"a/one.txt", false, "first"},
                                    {"empty", true, ""},
                                    {"zero.bin", false, ""},
                                    {"two.txt", false, "second!"}});
  Control c = h.Approved(item);
  Data d = OpenData(h, c, item.manifest);
  ASSERT_TRUE(d.StreamAll(item.content, 3).has_value());
  h.AwaitListing({"Photos"});
  EXPECT_EQ(ReadFile(h.dir / "Photos" / "a" / "one.txt"), "first");
  EXPECT_EQ(ReadFile(h.dir / "Photos" / "two.txt"), "second!");
  EXPECT_TRUE(fs::is_directory(h.dir / "Photos" / "empty"));
  EXPECT_TRUE(fs::is_empty(h.dir / "Photos" / "empty"));
  EXPECT_TRUE(fs::is_regular_file(h.dir / "Photos" / "zero.bin"));
  EXPECT_EQ(fs::file_size(h.dir / "Photos" / "zero.bin"), 0u);
  EXPECT_TRUE(NoStaging(h.dir));
}

TEST(DataChannel, MixedBatchInOneFrameGetsOneAckAndEndAck) {
  Harness h;
  Item batch = Batch({FileItem("empty.txt", "", 0), TextItem("abc", 1), FileItem("five.txt", "12345", 2),
                      FileItem("five.txt", "67890", 3)});
  Control c = h.Approved(batch);
  Data d = OpenData(h, c, batch.manifest);
  auto acks = d.StreamAll(batch.content);
  ASSERT_TRUE(acks.has_value()) << acks.error().Text();
  // 0 + 3 + 5 + 5 = 13 bytes travel in one frame that spans all four items. One acknowledgement
  // answers the data and the other answers END, both at offset 13.
  EXPECT_EQ(*acks, (std::vector<std::int64_t>{13, 13}));
  // Two items share a name, so the later one gets " (1)" before its extension. It is listed ahead
  // of "five.txt" because a space sorts before a dot.
  EXPECT_EQ(h.AwaitListing({"empty.txt", "five (1).txt", "five.txt"}),
            (std::vector<std::string>{"empty.txt", "five (1).txt", "five.txt"}));
  EXPECT_EQ(ReadFile(h.dir / "five.txt"), "12345");
  EXPECT_EQ(ReadFile(h.dir / "five (1).txt"), "67890");
  ASSERT_EQ(h.receiver->ReceivedTexts().size(), 1u);
  EXPECT_EQ(h.receiver->ReceivedTexts()[0].Text, "abc");
  auto rec = h.AwaitRecord(HistoryState::kCompleted);
  ASSERT_EQ(rec->Items.size(), 4u);
  // Record items keep the order of the batch: index 1 is the text, which has no file name and gets
  // a fixed label, and index 3 is the renamed second file.
  EXPECT_EQ(rec->Items[1].Name, "Shared text");
  EXPECT_EQ(rec->Items[3].SavedPath, (h.dir / "five (1).txt").string());
}

// Failures of the stream: each closes with its exact reason, places nothing, removes staging
// and ends the record "INTERRUPTED" with the failure message.
struct StreamFailure {
  const char* name;
  // Drives an open channel up to the fault; the string is the correct content. A failed ASSERT
  // inside returns from the lambda alone, so the checks in the loop still run after it.
  std::function<void(Data&, const std::string&)> send;
  const char* reason;
};

TEST(DataChannel, StreamFailuresCloseWithTheirReason) {
  const std::string content = "0123456789";
  const std::vector<StreamFailure> cases = {
      {"flipped byte", [](Data& d, const std::string& s) {
         std::string bad = s;
         // Flipping the lowest bit turns '4' into '5'. The length stays 10, so the digest is all
         // that can reveal the change.
         bad[4] ^= 1;
         ASSERT_TRUE(d.SendData(0, bad));
         // The wrong bytes are still acknowledged, since the digest over the whole content can be
         // compared only once END arrives.
         ASSERT_TRUE(d.ReadFrame());
         ASSERT_TRUE(d.SendEnd(10));
       }, "root SHA-256 mismatch"},
      {"repeated offset", [](Data& d, const std::string& s) {
         ASSERT_TRUE(d.SendData(0, s.substr(0, 4)));
         // Four bytes have been taken, so the next frame has to start at 4. Sending offset 0 again
         // must not be treated as a harmless repeat.
         ASSERT_TRUE(d.SendData(0, s.substr(0, 4)));
       }, "out-of-sequence KSFT offset"},
      {"early end", [](Data& d, const std::string& s) {
         ASSERT_TRUE(d.SendData(0, s.substr(0, 4)));
         // END at 4 agrees with the bytes sent so far, so what fails is the declared size of 10.
         ASSERT_TRUE(d.SendEnd(4));
       }, "incomplete stream before END"},
      {"text frame", [](Data& d, const std::string&) {
         ASSERT_TRUE(d.conn.WriteText("{}", In(kWait)));
       }, "only binary KSFT frames permitted after handshake"},
      {"garbage frame", [](Data& d, const std::string&) {
         ASSERT_TRUE(d.conn.Write(true, Bytes("not a frame"), In(kWait)));
       }, "malformed KSFT frame"},
      {"ack from sender", [](Data& d, const std::string&) {
         // The frame is well formed and decodes, so it is refused for its kind and not as
         // malformed.
         auto f = ksft::Encode(2, 0, {});
         ASSERT_TRUE(d.conn.Write(true, *f, In(kWait)));
       }, "unexpected KSFT frame kind"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Harness h;
    // An unrelated file in the folder lets the later listing prove two things at once: the failure
    // added nothing and removed nothing of the user's.
    WriteFile(h.dir / "keep.txt", "old");
    Item item = FileItem("data.bin", content);
    Control c = h.Approved(item);
    Data d = OpenData(h, c, item.manifest);
    tc.send(d, content);
    const WsCloseInfo closed = d.AwaitClose();
    // 1008 is the WebSocket code for a policy violation; a completed transfer closes with 1000
    // instead.
    EXPECT_EQ(closed.code, 1008);
    EXPECT_EQ(closed.reason, tc.reason);
    EXPECT_EQ(h.AwaitListing({"keep.txt"}), std::vector<std::string>{"keep.txt"});
    auto rec = h.AwaitRecord(HistoryState::kInterrupted);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->State, HistoryState::kInterrupted);
    EXPECT_EQ(rec->ErrorMessage, "Transfer failed before completion.");
  }
}

// A file-size limit for the process while it lives: writes past it fail with EFBIG (the signal
// that would end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  // The old limit is read first so the destructor can put it back. The signal is ignored before
  // the limit drops, because a write past the limit in between would end the process. Both
  // settings belong to the whole process, so two overlapping instances would restore each other's
  // values.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    // Lowering the soft limit alone leaves the hard limit in place, and an unprivileged process
    // may raise the soft one back up to it.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // Undone in reverse: the limit goes up before the signal gets its old handler back, so no write
  // can meet the low limit with the signal active.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

// A write that fails on the disk, by then behind the frames already hashed and acknowledged,
// still ends the transfer with its reason and leaves nothing behind.
TEST(DataChannel, FailedDiskWriteClosesWithItsReason) {
  // 5 MiB against a limit of 1 MiB, so the write fails well inside the stream and not at its end.
  const std::string big(5 * 1024 * 1024, 'w');
  // The same bytes are sent as a single file and as a folder entry, because the two ways of
  // writing report different reasons.
  struct Case {
    const char* name;
    Item item;
    const char* reason;
  };
  const Case cases[] = {
      {"file", FileItem("big.bin", big), "disk write error"},
      {"folder", FolderItem("photos", {{"a.bin", false, big}}), "folder write error"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Harness h;
    Control c = h.Approved(tc.item);
    Data d = OpenData(h, c, tc.item.manifest);
    {
      // The receiver runs in this process, so the limit applies to its writes too. It starts after
      // the approval and ends with the block, which keeps the setup and the final listing outside
      // it.
      const FileSizeLimit limit(1024 * 1024);
      // The stream fails part way: the receiver closes while frames are still on their way.
      (void)d.StreamAll(tc.item.content);
      const WsCloseInfo closed = d.AwaitClose();
      EXPECT_EQ(closed.code, 1008);
      EXPECT_EQ(closed.reason, tc.reason);
      auto rec = h.AwaitRecord(HistoryState::kInterrupted);
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->State, HistoryState::kInterrupted);
    }
    EXPECT_TRUE(h.AwaitListing({}).empty());
  }
}

TEST(DataChannel, InvalidUTF8TextFailsEvenWithMatchingDigest) {
  Harness h;
  // The byte 0xFF cannot occur in valid UTF-8. The item is built from these same three bytes, so
  // its digest matches and the encoding check alone can refuse it.
  Item item = TextItem(std::string("ab\xff", 3));
  Control c = h.Approved(item);
  Data d = OpenData(h, c, item.manifest);
  ASSERT_TRUE(d.SendData(0, item.content));
  ASSERT_TRUE(d.ReadFrame());
  ASSERT_TRUE(d.SendEnd(3));
  EXPECT_EQ(d.AwaitClose().reason, "invalid UTF-8 text payload");
  EXPECT_TRUE(h.receiver->ReceivedTexts().empty());
}

TEST(DataChannel, VanishedSenderLeavesFolderUnchanged) {
  Harness h;
  // MidStream leaves a transfer open with its first 40 bytes accepted, so the tests that use it
  // start from a staged but unfinished item.
  MidStream m(h);
  m.d.conn.Abort();
  auto rec = h.AwaitRecord(HistoryState::kInterrupted);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->ErrorMessage,
            "Connection closed before completion. Send again with a new approval.");
  EXPECT_TRUE(h.AwaitListing({}).empty());
}

TEST(DataChannel, CancelByUserDuringStreamIsRecordedCancelled) {
  Harness h;
  MidStream m(h);
  h.receiver->CancelTransfer(m.item.manifest.TransferID);
  auto rec = h.AwaitRecord(HistoryState::kCancelled);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->State, HistoryState::kCancelled);
  EXPECT_EQ(rec->ErrorMessage, "");
  // Cancelling also has to end the data channel, so the sender's next read fails instead of
  // waiting.
  EXPECT_FALSE(m.d.ReadFrame().has_value());
  EXPECT_TRUE(h.receiver->ActiveReceiveSessions().empty());
  // The closing data channel finishes on its own and could still report an interruption. The pause
  // gives it time to do so, and the record must remain cancelled afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.Record()->State, HistoryState::kCancelled);
  auto status = m.c.Bound(kbp::type::kTransferStatus, m.item.manifest);
  EXPECT_EQ(PayloadString(*status, "state").value_or(""), "CANCELLED");
}

TEST(DataChannel, CancelBySenderIsRecordedCancelled) {
  Harness h;
  MidStream m(h);
  auto cancelled = m.c.Bound(kbp::type::kTransferCancel, m.item.manifest);
  ASSERT_TRUE(cancelled && cancelled->OK.value_or(false));
  // The reply to the cancel request already carries the final state, so the sender needs no
  // separate status request.
  EXPECT_EQ(PayloadString(*cancelled, "state").value_or(""), "CANCELLED");
  EXPECT_EQ(h.AwaitRecord(HistoryState::kCancelled)->State, HistoryState::kCancelled);
  EXPECT_TRUE(h.AwaitListing({}).empty());
}

// Replace keeps the old files until the whole commit succeeded: a failure at the second item
// puts the first target's old content back and leaves no new file.
TEST(DataChannel, ReplaceRollsBackWhenSecondPlacementFails) {
  Harness h;
  WriteFile(h.dir / "a.txt", "old a");
  WriteFile(h.dir / "b.txt", "old b");
  // The batch mixes targets that exist with one that does not, so undoing it has to cover both
  // cases: "a.txt" gets its old content back and "c.txt" disappears.
  Item batch = Batch({FileItem("a.txt", "new a", 0), FileItem("c.txt", "new c", 1),
                      FileItem("b.txt", "new b", 2)});
  Control c = h.Approved(batch, ConflictDecision::kReplace);
  // Something that cannot be replaced takes b.txt's place after the approval.
  fs::remove(h.dir / "b.txt");
  // A directory now sits where the approval saw a file, and a file cannot be put in place over it.
  fs::create_directory(h.dir / "b.txt");
  Data d = OpenData(h, c, batch.manifest);
  ASSERT_TRUE(d.SendData(0, batch.content));
  ASSERT_TRUE(d.ReadFrame());
  // Three items of 5 bytes make 15, so the stream itself is complete and correct; the failure
  // belongs to the commit alone.
  ASSERT_TRUE(d.SendEnd(15));
  const WsCloseInfo closed = d.AwaitClose();
  EXPECT_EQ(closed.code, 1008);
  EXPECT_EQ(closed.reason, "local commit failed");
  EXPECT_EQ(ReadFile(h.dir / "a.txt"), "old a");
  // The "b.txt" listed here is the directory made above, which the failed commit must leave where
  // it is.
  EXPECT_EQ(h.AwaitListing({"a.txt", "b.txt"}), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(h.AwaitRecord(HistoryState::kInterrupted)->ErrorMessage, "Transfer failed before completion.");
}

TEST(DataChannel, ReplaceOverwritesAfterCommit) {
  Harness h;
  WriteFile(h.dir / "a.txt", "old a");
  Item item = FileItem("a.txt", "new a");
  Control c = h.Approved(item, ConflictDecision::kReplace);
  Data d = OpenData(h, c, item.manifest);
  ASSERT_TRUE(d.StreamAll(item.content).has_value());
  // Read without waiting, so the END acknowledgement that StreamAll returns on must not be sent
  // before the new file is in place.
  EXPECT_EQ(ReadFile(h.dir / "a.txt"), "new a");
  EXPECT_EQ(h.AwaitListing({"a.txt"}), std::vector<std::string>{"a.txt"});
}

TEST(DataChannel, TokensWorkOnceAndExpire) {
  Harness h;
  Item item = FileItem("t.bin", "abc");
  Control c = h.Approved(item);
  auto first = c.Start(item.manifest);
  // A second start before any data channel opens is allowed and gives a fresh token.
  auto second = c.Start(item.manifest);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  {
    auto d = Data::Dial(h.Port(), h.Fp());
    // The first token was never used, yet it is refused: issuing the second one made it void.
    EXPECT_FALSE(d->Handshake(*first, item.manifest).has_value());
    EXPECT_EQ(d->AwaitClose().reason, "file grant denied");
  }
  auto d = Data::Dial(h.Port(), h.Fp());
  EXPECT_EQ(d->Handshake(*second, item.manifest).value_or(""), kOK);
  // Once a data channel has claimed the transfer, no further token is issued, so a second channel
  // cannot join it.
  auto third = c.Bound(kbp::type::kTransferStart, item.manifest);
  ASSERT_TRUE(third && third->Error);
  EXPECT_EQ(third->Error->Code, "PERMISSION_DENIED");
  EXPECT_EQ(third->Error->Message, "data channel already claimed");
  {
    auto again = Data::Dial(h.Port(), h.Fp());
    EXPECT_FALSE(again->Handshake(*second, item.manifest).has_value());
    EXPECT_EQ(again->AwaitClose().reason, "file grant denied");
  }
  // The refused attempts must not disturb the channel that holds the claim; it still streams to
  // the end.
  ASSERT_TRUE(d->StreamAll(item.content).has_value());

  Item late = FileItem("late.bin", "abc");
  Control c2 = h.Approved(late);
  auto token = c2.Start(late.manifest);
  // A token that has not been used is no longer accepted at 30 seconds, although the approval
  // behind it was given normally.
  h.clock->Advance(std::chrono::seconds(30));
  auto d2 = Data::Dial(h.Port(), h.Fp());
  EXPECT_FALSE(d2->Handshake(*token, late.manifest).has_value());
  EXPECT_EQ(d2->AwaitClose().reason, "file grant denied");
}

TEST(DataChannel, HandshakeRefusals) {
  Harness h;
  {
    auto d = Data::Dial(h.Port(), h.Fp());
    // The first message on a data channel has to be a text handshake, so a binary frame is turned
    // away before any token is looked at.
    ASSERT_TRUE(d->conn.Write(true, Bytes("x"), In(kWait)));
    EXPECT_EQ(d->AwaitClose().reason, "invalid file handshake");
  }
  {
    auto d = Data::Dial(h.Port(), h.Fp());
    // This one is readable JSON but not an acceptable guest handshake, so it gets a different
    // reason from the binary frame above.
    ASSERT_TRUE(d->conn.WriteText(R"({"mode":"guest-v1","role":"viewer"})", In(kWait)));
    const WsCloseInfo closed = d->AwaitClose();
    EXPECT_EQ(closed.code, 1008);
    EXPECT_EQ(closed.reason, "invalid guest file handshake");
  }
}

TEST(DataChannel, StreamingKeepsTheTransferAlivePastTheSessionLifetime) {
  Harness h;
  Item item = FileItem("slow.bin", std::string(8, 's'));
  Control c = h.Approved(item);
  Data d = OpenData(h, c, item.manifest);
  // Seven steps of 100 seconds make 700, more than the 600 after which an idle session is refused
  // in FrameAfterTheSessionExpiredIsRefused. The transfer survives only if accepted frames extend
  // its lifetime.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(d.SendData(i, item.content.substr(static_cast<std::size_t>(i), 1)));
    // Waits until the byte has been taken before time moves on. Otherwise the clock could jump
    // ahead of the frame, and the extension would be counted from the wrong moment.
    h.AwaitAccepted(i + 1);
    h.clock->Advance(std::chrono::seconds(100));
  }
  ASSERT_TRUE(d.SendData(7, item.content.substr(7, 1)));
  auto ack = d.ReadFrame();
  ASSERT_TRUE(ack.has_value());
  // The first frame read already says 8, so the seven single bytes before it drew no
  // acknowledgement of their own.
  EXPECT_EQ(ack->second, 8);
  ASSERT_TRUE(d.SendEnd(8));
  EXPECT_EQ(d.ReadFrame()->first, ksft::Kind::EndAck);
  EXPECT_EQ(ReadFile(h.dir / "slow.bin"), item.content);
}

TEST(DataChannel, ClosedControlConnectionEndsTheDataChannel) {
  Harness h;
  MidStream m(h);
  // The data connection is still healthy here; losing the control connection alone has to end the
  // transfer.
  m.c.conn.Abort();
  EXPECT_FALSE(m.d.ReadFrame().has_value());
  auto rec = h.AwaitRecord(HistoryState::kInterrupted);
  ASSERT_TRUE(rec);
  // The record keeps the 40 bytes that had arrived, even though nothing of them is placed in the
  // folder.
  EXPECT_EQ(rec->ConfirmedBytes, 40);
  EXPECT_EQ(rec->ErrorMessage, "Transfer interrupted or expired. Send again with a new approval.");
  EXPECT_TRUE(h.AwaitListing({}).empty());
}

TEST(DataChannel, FrameAfterTheSessionExpiredIsRefused) {
  // No sweep in between, so the next frame is what finds the expiry.
  Harness h([](ReceiverConfig& c) { c.watchdogPeriod = std::chrono::hours(1); });
  MidStream m(h);
  h.clock->Advance(std::chrono::seconds(600));
  // The frame continues correctly at offset 40, so the expired session is the only ground for
  // refusing it.
  ASSERT_TRUE(m.d.SendData(40, m.item.content.substr(40, 10)));
  const WsCloseInfo closed = m.d.AwaitClose();
  EXPECT_EQ(closed.code, 1008);
  EXPECT_EQ(closed.reason, "transfer authorization expired");
  EXPECT_EQ(h.AwaitRecord(HistoryState::kInterrupted)->ErrorMessage,
            "Connection closed before completion. Send again with a new approval.");
}

TEST(DataChannel, ReceiverStopInterruptsRunningTransfer) {
  Harness h;
  MidStream m(h);
  // Close must finish the transfer before it returns: the record and the listing below are read at
  // once, without waiting.
  ASSERT_TRUE(h.receiver->Close());
  auto rec = h.Record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->State, HistoryState::kInterrupted);
  EXPECT_EQ(rec->ErrorMessage, "Receiver stopped");
  EXPECT_TRUE(h.Listing().empty());
}

TEST(DataChannel, StaleStagingFromAnEarlierRunIsRemovedAtStart) {
  testsupport::TempDir tmp;
  // Built without the harness, because the leftover folder has to exist before a receiver starts
  // on it.
  fs::create_directories(tmp.path() / ".kestrava-staging-0123abcd" / "folder-0");
  WriteFile(tmp.path() / ".kestrava-staging-0123abcd" / "item-1.part", "partial");
  WriteFile(tmp.path() / "mine.txt", "keep");
  ReceiverConfig cfg;
  // Port 0 lets the system pick a free port, so parallel test runs do not collide.
  cfg.listenAddr = "127.0.0.1:0";
  cfg.identity = SharedIdentity(0);
  cfg.receiveDir = tmp.path();
  auto r = NewReceiver(std::move(cfg));
  ASSERT_TRUE(r.has_value());
  // Checked straight after NewReceiver returns, so the clean-up has to be part of starting and not
  // a later background step.
  EXPECT_FALSE(fs::exists(tmp.path() / ".kestrava-staging-0123abcd"));
  EXPECT_TRUE(fs::exists(tmp.path() / "mine.txt"));
}

}  // namespace
}  // namespace kestrava::quicktransfer
