// The lines `kestrava send` prints as a send moves on: one per phase, one per retry after a broken
// connection, and where a retry's stream continued.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quicktransfer/engine_events.hpp"

namespace kestrava::cli {

// What the lines printed so far have said about one send.
struct SendLinesShown {
  std::optional<quicktransfer::SendState> state;
  int attempt = 0;
};

// The lines a send's latest state adds to those already printed (none when nothing changed):
// "preparing", "waiting for approval", "sending", "reconnecting (attempt 2)", and, before
// "sending" on a retry or a resumed send that the receiver granted an offset, "resumed at 42 %".
// `shown` is updated.
std::vector<std::string> SendStateLines(SendLinesShown& shown, quicktransfer::SendState state, int attempt,
                                        std::int64_t resumedAt, std::int64_t totalBytes);

}  // namespace kestrava::cli
