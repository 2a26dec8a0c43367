// A history file with a trash of received files, written before an engine starts on its
// config folder, for the tests that need trash work that takes a while.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "support/temp_dir.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer::testsender {

// A trash of `n` received files of 1 KiB, written as the history file of `config`.
inline void WriteTrash(const std::filesystem::path& config, int n) {
  std::vector<HistoryRecord> records;
  const auto now = common::UnixMilli(std::chrono::system_clock::now());
  for (int i = 0; i < n; ++i) {
    HistoryRecord r;
    r.ID = "old-" + std::to_string(i);
    r.PeerName = "Pixel";
    r.State = HistoryState::kCompleted;
    const std::filesystem::path file = config / kTrashFolderName / r.ID / "0" / "photo.jpg";
    std::filesystem::create_directories(file.parent_path());
    testsupport::WriteFile(file, std::string(1024, 'j'));
    HistoryItem item;
    item.Kind = ItemKind::kFile;
    item.Name = "photo.jpg";
    item.SizeBytes = 1024;
    item.TrashedPath = sysplatform::fsatomic::PathToUTF8(file);
    item.OriginalDir = sysplatform::fsatomic::PathToUTF8(config / "gone");
    r.Items.push_back(item);
    r.TotalBytes = 1024;
    r.UpdatedAtMilli = now;
    r.TrashedAtMilli = now;
    records.push_back(r);
  }
  std::vector<const HistoryRecord*> all;
  for (const auto& r : records) all.push_back(&r);
  testsupport::WriteFile(config / kHistoryFileName, EncodeHistoryRecords(all));
}

}  // namespace kestrava::quicktransfer::testsender
