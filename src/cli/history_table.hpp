// The history as a table for people: local date and time, direction, peer, what was moved, size,
// state and the reason of a failure, newest first.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quicktransfer/history/history_record.hpp"

namespace kestrava::cli {

// Broken-down local time of a Unix time in milliseconds.
using LocalTimeFn = std::function<std::tm(std::int64_t unixMilli)>;
std::tm LocalTime(std::int64_t unixMilli);

// One line per record plus a heading, each ended; columns padded to their widest cell. With
// `trashNow` (the current Unix time in milliseconds) a column of the days left in the trash. With
// `now`, an interrupted transfer that can still be resumed then reads "INTERRUPTED (resumable)".
// Nothing but "no transfers yet" for an empty list.
std::string FormatHistoryTable(const std::vector<quicktransfer::HistoryRecord>& records,
                               const LocalTimeFn& localTime,
                               std::optional<std::int64_t> trashNow = std::nullopt,
                               std::optional<std::int64_t> now = std::nullopt);

}  // namespace kestrava::cli
