// A send that broke off before the engine of a test (or of the screenshot driver) starts: its
// history record and the ticket that lets the engine take it up again, as a send that ran out of
// retries against a receiver keeping half of it would have left them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/history/history_record.hpp"

namespace kestrava::testsupport {

struct SeededSend {
  std::string historyID;
  std::string peerName = "Pixel";
  // The receiver it went to (nothing listens there unless the caller starts something).
  std::string host = "127.0.0.1";
  int port = 9;
  std::string certSHA256 = std::string(64, 'c');
  std::int64_t resumableUntilMilli = 0;
  // Where its two source files are written: "holiday-video.mov" (3,000,000 bytes) and
  // "photos.zip" (1,200,000 bytes).
  std::filesystem::path sourceDir;
};

// Writes the sources, the ticket under `configDir` and returns the record (not yet written).
common::Result<quicktransfer::HistoryRecord> SeedInterruptedSend(const std::filesystem::path& configDir,
                                                                 const SeededSend& send);

// Writes the history file of a configuration folder whose engine has not started yet.
void WriteHistoryFile(const std::filesystem::path& configDir,
                      const std::vector<quicktransfer::HistoryRecord>& records);

// One such send as the whole history of `configDir`; its sources go beside that folder, in
// "kept-sources", unless `send` names a folder.
common::Status SeedOnlyInterruptedSend(const std::filesystem::path& configDir, SeededSend send);

}  // namespace kestrava::testsupport
