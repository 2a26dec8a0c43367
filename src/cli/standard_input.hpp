// Standard input read a piece at a time with a bounded wait, so that the thread reading it can
// be told to stop and joined instead of staying blocked in a read.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestrava::cli {

// Waits at most `limit` until standard input has something to read or has ended; false when
// the time ran out first.
bool StandardInputReady(std::chrono::milliseconds limit);
// What standard input has now (after StandardInputReady said so); nullopt once it has ended or
// cannot be read.
std::optional<std::string> ReadStandardInput();

}  // namespace kestrava::cli
