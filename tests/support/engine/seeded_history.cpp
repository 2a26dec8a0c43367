// Seeded history records.
#include "support/engine/seeded_history.hpp"

#include <fstream>
#include <utility>

#include "quicktransfer/history/history_store.hpp"

namespace kestrava::testsupport {

namespace qt = quicktransfer;

qt::HistoryRecord InterruptedSendRecord(std::string id, std::int64_t resumableUntilMilli) {
  qt::HistoryRecord r;
  r.ID = std::move(id);
  r.Outbound = true;
  r.PeerName = "Pixel";
  r.SessionID = "s-" + r.ID;
  r.State = qt::HistoryState::kInterrupted;
  for (const auto& [name, size] :
       {std::pair<const char*, std::int64_t>{"holiday-video.mov", 3'000'000}, {"photos.zip", 1'200'000}}) {
    qt::HistoryItem i;
    i.TransferID = "t-" + r.ID + "-" + name;
    i.Kind = qt::ItemKind::kFile;
    i.Name = name;
    i.SizeBytes = size;
    i.SavedPath = "/nowhere/" + i.Name;
    r.Items.push_back(std::move(i));
  }
  r.TotalBytes = 4'200'000;
  r.ConfirmedBytes = 2'100'000;
  r.UpdatedAtMilli = resumableUntilMilli - 3'600'000;
  r.ErrorMessage = "connection reset by peer";
  r.ResumableUntilMilli = resumableUntilMilli;
  return r;
}

void WriteHistoryFile(const std::filesystem::path& configDir, const std::vector<qt::HistoryRecord>& records) {
  std::vector<const qt::HistoryRecord*> list;
  for (const qt::HistoryRecord& r : records) list.push_back(&r);
  std::filesystem::create_directories(configDir);
  std::ofstream(configDir / qt::kHistoryFileName, std::ios::binary) << qt::EncodeHistoryRecords(list);
}

}  // namespace kestrava::testsupport
