// When a broken send tries again and how long it pauses: one row per way an attempt can end.
#include "quicktransfer/send/send_retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;
using BP = BreakPoint;

TEST(Retryable, OnlyABreakToAReceiverThatResumesIsTriedAgain) {
  struct Row {
    const char* text;  // the error the attempt ended with
    BP point;
    int attempt;
    bool retried;
  };
  // The text never reaches Retryable; it only labels a failing row. The decision rests on the
  // break point and the attempt number, where 0 is the first try. kConnect shows the split:
  // refused at 0, allowed at 1.
  const std::vector<Row> rows = {
      // The stream breaks: tried again from the first attempt on.
      {"a DATA write: websocket connection closed", BP::kDataWrite, 0, true},
      {"an ACK read: deadline exceeded", BP::kAckRead, 0, true},
      {"an ACK read: connection reset by peer", BP::kAckRead, 3, true},
      // Not reaching the receiver: only once retrying.
      {"could not connect to receiver: connection refused", BP::kConnect, 0, false},
      {"could not connect to receiver: connection refused", BP::kConnect, 1, true},
      {"could not connect to receiver: certificate fingerprint mismatch", BP::kConnect, 2, true},
      {"RATE_LIMITED: too many hellos", BP::kRateLimited, 0, false},
      {"RATE_LIMITED: too many hellos", BP::kRateLimited, 1, true},
      {"a status request: websocket connection closed", BP::kControlLost, 0, false},
      {"a status request: websocket connection closed", BP::kControlLost, 1, true},
      {"could not open /file channel: connection refused", BP::kFileOpen, 0, false},
      {"could not open /file channel: connection refused", BP::kFileOpen, 1, true},
      {"file channel handshake failed", BP::kFileHandshake, 0, false},
      {"file channel handshake failed", BP::kFileHandshake, 1, true},
      // Answers, refusals and faults end the send at any attempt.
      {"invalid ACK offset", BP::kOther, 1, false},
      {"expected binary ACK frame", BP::kOther, 1, false},
      {"expected KSFT ACK frame", BP::kOther, 1, false},
      {"selected file changed during transfer", BP::kOther, 1, false},
      {"invalid END_ACK from receiver", BP::kOther, 1, false},
      {"receiving device did not confirm saving (missing END_ACK)", BP::kOther, 1, false},
      {"receiving device refused file channel", BP::kOther, 1, false},
      {"invalid file grant from receiver", BP::kOther, 1, false},
      {"declined by receiver", BP::kOther, 1, false},
      {"PERMISSION_DENIED: Temporary transfer permission denied", BP::kOther, 1, false},
  };
  for (const Row& r : rows) {
    // The fields not set here keep their defaults, which do not stand in the way of a retry, as
    // the rows expecting true show.
    AttemptFailure f;
    f.point = r.point;
    f.attempt = r.attempt;
    f.receiverResumes = true;
    EXPECT_EQ(Retryable(f), r.retried) << r.text << " at attempt " << r.attempt;
  }
}

TEST(Retryable, NothingIsTriedAgainWithoutAResumingReceiverOrAfterAStop) {
  struct Row {
    const char* why;
    void (*edit)(AttemptFailure&);
  };
  // Each edit sets a single bar to a retry. Code 1008 is the WebSocket status for a policy
  // violation, an answer from the receiver and not a broken line.
  const std::vector<Row> rows = {
      {"receiver did not say it resumes", [](AttemptFailure& f) { f.receiverResumes = false; }},
      {"sent with an invitation", [](AttemptFailure& f) { f.invitation = true; }},
      {"cancelled", [](AttemptFailure& f) { f.cancelled = true; }},
      {"END written", [](AttemptFailure& f) { f.endWritten = true; }},
      {"receiver closed with 1008", [](AttemptFailure& f) { f.peerCloseCode = 1008; }},
  };
  for (const BP point : {BP::kDataWrite, BP::kAckRead, BP::kConnect, BP::kFileHandshake}) {
    AttemptFailure base;
    base.point = point;
    // Attempt 1 and not 0, because kConnect and kFileHandshake are retried only once a retry is
    // already under way.
    base.attempt = 1;
    base.receiverResumes = true;
    // Without this check the refusals below would prove nothing, as they could come from the base
    // values.
    ASSERT_TRUE(Retryable(base));
    for (const Row& r : rows) {
      AttemptFailure f = base;
      r.edit(f);
      EXPECT_FALSE(Retryable(f)) << r.why << " at point " << static_cast<int>(point);
    }
  }
  AttemptFailure closedNormally;
  closedNormally.point = BP::kAckRead;
  closedNormally.receiverResumes = true;
  closedNormally.peerCloseCode = 1001;  // going away: a restart, worth another try
  // A close code is no bar in itself: 1001 still allows a retry where 1008 above does not.
  EXPECT_TRUE(Retryable(closedNormally));
}

TEST(RetryPause, GrowsThenStepsAndStopsAtTheWindow) {
  struct Row {
    int attempt;
    std::chrono::milliseconds elapsed;
    // No value means the send gives up, which differs from a pause of 0 ms.
    std::optional<std::chrono::milliseconds> pause;
  };
  // The pause doubles from 1 s at attempt 1 to 32 s at attempt 6, then stays at 30 s. It is cut to
  // what is left of a 120 s window: at attempt 8, 93 s gone leave 27 s, and 119,999 ms leave 1 ms.
  // In the first eight rows the elapsed time is the sum of the pauses before, 1 + 2 + 4 = 7 s at
  // attempt 4. With no time left, or for attempt 0, there is no pause at all.
  const std::vector<Row> rows = {
      {1, 0ms, 1s},       {2, 1s, 2s},         {3, 3s, 4s},        {4, 7s, 8s},
      {5, 15s, 16s},      {6, 31s, 32s},       {7, 63s, 30s},      {8, 93s, 27s},
      {20, 0ms, 30s},     {1, 119'999ms, 1ms}, {7, 100s, 20s},     {1, 120s, std::nullopt},
      {3, 200s, std::nullopt}, {0, 0ms, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RetryPause(r.attempt, r.elapsed), r.pause)
        << "attempt " << r.attempt << " after " << r.elapsed.count() << " ms";
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
