// The history as the screen last read it: the store's listed and trashed records with what their
// rows need from the disk (reveal paths, live received files), read off the main thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quicktransfer/history/history_record.hpp"

namespace kestrava::desktop {

class EngineLink;

struct HistoryDiskFacts {
  std::string rowPath;      // what the row reveals and opens; empty: nothing usable
  bool liveFiles = false;   // a finished received record whose files are still there
};

struct HistorySnapshot {
  std::vector<quicktransfer::HistoryRecord> listed;
  std::vector<quicktransfer::HistoryRecord> trashed;
  std::map<std::string, HistoryDiskFacts> facts;  // by record id
};

// Reads the records and checks their paths: touches the disk, so never on the main thread.
HistorySnapshot ReadHistorySnapshot(EngineLink& engine);

}  // namespace kestrava::desktop
