// Phase, retry and resume lines of `kestrava send`.
#include "cli/send_lines.hpp"

#include <fmt/format.h>

#include "appmodel/transfer_stage.hpp"

namespace kestrava::cli {

namespace qt = quicktransfer;

// Turns the send's latest state into the lines still to print, remembering in `shown` what was
// covered.
std::vector<std::string> SendStateLines(SendLinesShown& shown, qt::SendState state, int attempt,
                                        std::int64_t resumedAt, std::int64_t totalBytes) {
  // State and attempt together decide: an event that changes only the offset or the total prints
  // nothing, while the same state under a new attempt prints again.
  if (shown.state == state && shown.attempt == attempt) return {};
  shown.state = state;
  shown.attempt = attempt;
  switch (state) {
    case qt::SendState::kPreparing: return {"preparing"};
    case qt::SendState::kWaiting: return {"waiting for approval"};
    case qt::SendState::kReconnecting: return {fmt::format("reconnecting (attempt {})", attempt)};
    case qt::SendState::kSending:
      // A retry granted 0 starts over: only "sending" says so.
      if (resumedAt > 0) {
        return {fmt::format("resumed at {} %", appmodel::OffsetPercent(resumedAt, totalBytes)), "sending"};
      }
      return {"sending"};
    // Recorded in `shown` but silent; runSend prints the ending from the outcome.
    default: return {};
  }
}

}  // namespace kestrava::cli
