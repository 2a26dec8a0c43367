// A seeded interrupted send: its sources, ticket and record.
#include "support/engine/seeded_history.hpp"

#include <fstream>
#include <utility>

#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "quicktransfer/send/prepared_manifest.hpp"
#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/send/sender.hpp"

namespace kestrava::testsupport {

namespace qt = quicktransfer;

// Each step feeds the next: the files give the drafts, the drafts the manifest, and the record and
// ticket draw on both. The first error is returned at once, and files written by then stay on
// disk.
common::Result<qt::HistoryRecord> SeedInterruptedSend(const std::filesystem::path& configDir,
                                                      const SeededSend& send) {
  std::filesystem::create_directories(send.sourceDir);
  std::vector<qt::DraftItem> drafts;
  for (const auto& [name, size] : {std::pair<const char*, std::size_t>{"holiday-video.mov", 3'000'000},
                                   {"photos.zip", 1'200'000}}) {
    const std::filesystem::path path = send.sourceDir / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the draft is prepared from its path. Each file repeats the first letter of its name.
    std::ofstream(path, std::ios::binary) << std::string(size, name[0]);
    auto draft = qt::PrepareDraftItem(path.string());
    if (!draft) return std::unexpected(draft.error());
    drafts.push_back(std::move(*draft));
  }
  auto prepared = qt::buildPreparedManifest(qt::CancelToken(), drafts);
  if (!prepared) return std::unexpected(prepared.error());

  qt::HistoryRecord r;
  r.ID = send.historyID;
  r.Outbound = true;
  r.PeerName = send.peerName;
  r.SessionID = "s-" + r.ID;
  r.State = qt::HistoryState::kInterrupted;
  // One index serves both lists, which relies on the prepared items keeping the order of the
  // drafts.
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    qt::HistoryItem item;
    item.TransferID = prepared->items[i].manifest.TransferID;
    item.Kind = drafts[i].Kind;
    item.Name = drafts[i].Name;
    item.SizeBytes = drafts[i].SizeBytes;
    item.SavedPath = drafts[i].LocalPath;
    r.Items.push_back(std::move(item));
    r.TotalBytes += drafts[i].SizeBytes;
  }
  // Half of 4,200,000 is 2,100,000 bytes, so the break falls inside the first file and the second
  // has not been started.
  r.ConfirmedBytes = r.TotalBytes / 2;
  // It broke off a day before the receiver's keep ends, as a receiver keeps it a day.
  r.UpdatedAtMilli = send.resumableUntilMilli - 24 * 3'600'000;
  r.ErrorMessage = "connection reset by peer";
  r.ResumableUntilMilli = send.resumableUntilMilli;

  qt::TargetEndpoint target;
  target.PeerName = send.peerName;
  target.Host = send.host;
  target.Port = send.port;
  target.CertSHA256 = send.certSHA256;
  target.SupportsBatch = true;
  // The ticket gets the same id, confirmed bytes and time limit as the record, so that the two
  // agree.
  auto ticket = qt::MakeResumeTicket(*prepared, drafts, target, r.ID, r.ConfirmedBytes,
                                     send.resumableUntilMilli);
  if (!ticket) return std::unexpected(ticket.error());
  if (auto saved = qt::ResumeTickets(configDir / qt::kResumeTicketsDirName).Save(*ticket); !saved)
    return std::unexpected(saved.error());
  return r;
}

void WriteHistoryFile(const std::filesystem::path& configDir, const std::vector<qt::HistoryRecord>& records) {
  std::vector<const qt::HistoryRecord*> list;
  // The list points into `records`, so it must not outlive them.
  for (const qt::HistoryRecord& r : records) list.push_back(&r);
  std::filesystem::create_directories(configDir);
  std::ofstream(configDir / qt::kHistoryFileName, std::ios::binary) << qt::EncodeHistoryRecords(list);
}

// The history file is written last, so a failed seeding leaves no record without its ticket.
common::Status SeedOnlyInterruptedSend(const std::filesystem::path& configDir, SeededSend send) {
  // For a `configDir` of "/t/config" this gives "/t/kept-sources".
  if (send.sourceDir.empty()) send.sourceDir = configDir.parent_path() / "kept-sources";
  auto record = SeedInterruptedSend(configDir, send);
  if (!record) return common::Fail(record.error());
  WriteHistoryFile(configDir, {*record});
  return common::Ok();
}

}  // namespace kestrava::testsupport
