// The lines `kestrava send` prints as a send's state changes, retries included.
#include "cli/send_lines.hpp"

#include <gtest/gtest.h>

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;
using St = qt::SendState;

// One SendLinesShown is carried through all the steps, so each expectation depends on those before
// it and the order cannot be changed. A repeated state is silent, but a new attempt number prints
// reconnecting again, and waiting is printed a second time after a break.
TEST(SendStateLines, APhaseOncePerChangeRetriesAndWhereTheyResumed) {
  struct Step {
    const char* what;
    St state;
    int attempt;
    std::int64_t resumedAt;
    std::vector<std::string> want;
  };
  // The resume line needs a non-zero offset and appears on entering sending. With a total of 1000,
  // offset 420 gives 42 %, and 999 gives 99 %, cut down and not rounded up to 100.
  const std::vector<Step> steps = {
      {"resolving says nothing", St::kResolving, 0, 0, {}},
      {"preparing", St::kPreparing, 0, 0, {"preparing"}},
      {"the same state again says nothing", St::kPreparing, 0, 0, {}},
      {"waiting", St::kWaiting, 0, 0, {"waiting for approval"}},
      {"sending", St::kSending, 0, 0, {"sending"}},
      {"the connection broke", St::kReconnecting, 1, 0, {"reconnecting (attempt 1)"}},
      {"the next retry", St::kReconnecting, 2, 0, {"reconnecting (attempt 2)"}},
      {"connected, the receiver asks again", St::kWaiting, 2, 0, {"waiting for approval"}},
      {"the stream continues at the granted offset", St::kSending, 2, 420, {"resumed at 42 %", "sending"}},
      {"broken again", St::kReconnecting, 3, 420, {"reconnecting (attempt 3)"}},
      {"a receiver that kept nothing: it starts over", St::kSending, 3, 0, {"sending"}},
      {"broken once more", St::kReconnecting, 4, 0, {"reconnecting (attempt 4)"}},
      {"straight back to sending, almost done", St::kSending, 4, 999, {"resumed at 99 %", "sending"}},
      {"completed is printed with its figures elsewhere", St::kCompleted, 4, 999, {}},
  };
  SendLinesShown shown;
  for (const Step& s : steps) {
    EXPECT_EQ(SendStateLines(shown, s.state, s.attempt, s.resumedAt, 1000), s.want) << s.what;
  }
}

// The attempt number stays 0 throughout, so the resume line follows from the offset and not from a
// retry: 250 of 1000 gives 25 %.
TEST(SendStateLines, ASendTakenUpLaterSaysWhereItContinues) {
  SendLinesShown shown;
  EXPECT_EQ(SendStateLines(shown, St::kPreparing, 0, 0, 1000), std::vector<std::string>{"preparing"});
  EXPECT_EQ(SendStateLines(shown, St::kWaiting, 0, 0, 1000),
            std::vector<std::string>{"waiting for approval"});
  EXPECT_EQ(SendStateLines(shown, St::kSending, 0, 250, 1000),
            (std::vector<std::string>{"resumed at 25 %", "sending"}));
}

}  // namespace
}  // namespace kestrava::cli
