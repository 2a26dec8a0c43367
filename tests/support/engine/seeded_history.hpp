// History records that a test or the screenshot driver puts into a configuration folder before
// its engine starts: transfers that no engine of the run made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quicktransfer/history/history_record.hpp"

namespace kestrava::testsupport {

// A send of two files to "Pixel" that broke off half-way and whose receiver keeps that half
// until `resumableUntilMilli`, as its history record says; the engine that reads it holds nothing
// else of that send, so it cannot go on with it.
quicktransfer::HistoryRecord InterruptedSendRecord(std::string id, std::int64_t resumableUntilMilli);

// Writes the history file of a configuration folder whose engine has not started yet.
void WriteHistoryFile(const std::filesystem::path& configDir,
                      const std::vector<quicktransfer::HistoryRecord>& records);

}  // namespace kestrava::testsupport
