// Reading the history with its disk facts.
#include "desktop/history_snapshot.hpp"

#include "appmodel/history_view.hpp"
#include "desktop/engine_link.hpp"

namespace kestrava::desktop {

// Indexes the engine's listed and trashed records, then asks the disk about the rows of both lists
// and files the answers by record id.
HistorySnapshot ReadHistorySnapshot(EngineLink& engine) {
  HistorySnapshot s;
  s.listed = appmodel::indexHistory(engine.HistoryRecords());
  s.trashed = appmodel::indexHistory(engine.TrashedRecords());
  // Read once, so both lists are checked against the same folder.
  const std::filesystem::path receiveDir = engine.ReceiveDir();
  for (const auto* list : {&s.listed.records, &s.trashed.records})
    for (const quicktransfer::HistoryRecord& r : *list)
      s.facts[r.ID] = {appmodel::historyRowPath(r, receiveDir), appmodel::recordHasLiveReceivedFiles(r, receiveDir)};
  return s;
}

}  // namespace kestrava::desktop
