// The history as the screen last read it: the store's listed and trashed records with what their
// rows need from the disk (reveal paths, live received files), read off the main thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "appmodel/history_view.hpp"
#include "quicktransfer/history/history_record.hpp"

namespace kestrava::desktop {

class EngineLink;

struct HistoryDiskFacts {
  std::string rowPath;      // what the row reveals and opens; empty: nothing usable
  bool liveFiles = false;   // a finished received record whose files are still there
};

struct HistorySnapshot {
  appmodel::HistoryIndex listed;   // with the texts search and sorting compare
  appmodel::HistoryIndex trashed;
  std::map<std::string, HistoryDiskFacts> facts;  // by record id
};

// Reads the records, checks their paths and makes their search texts: touches the disk, so
// never on the main thread.
HistorySnapshot ReadHistorySnapshot(EngineLink& engine);

}  // namespace kestrava::desktop
