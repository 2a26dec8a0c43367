// Fuzz target: a history file as the store reads it back when it opens, and that the records
// it keeps encode to a file that reads back to the same records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "work_dir.hpp"

namespace {
namespace fs = std::filesystem;
namespace qt = kestrava::quicktransfer;

// The store is opened read-only: a writable store acts on the paths its records name when it
// recovers.
const fs::path& workDir() { return kestrava::fuzz::WorkDir("kestrava-fuzz-history"); }

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<qt::HistoryRecord> everyRecord(const qt::HistoryStore& store) {
  auto all = store.List();
  for (auto& r : store.ListTrashed()) all.push_back(std::move(r));
  return all;
}

bool sameRecords(std::vector<qt::HistoryRecord> a, std::vector<qt::HistoryRecord> b) {
  const auto byId = [](const qt::HistoryRecord& x, const qt::HistoryRecord& y) { return x.ID < y.ID; };
  std::sort(a.begin(), a.end(), byId);
  std::sort(b.begin(), b.end(), byId);
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path path = workDir() / qt::kHistoryFileName;
  writeFile(path, text);
  const auto records = everyRecord(*qt::HistoryStore::OpenReadOnly(workDir()));

  // A file that decodes yields its records, one per id; one that does not yields none.
  auto decoded = qt::DecodeHistoryRecords(text);
  if (!decoded && !records.empty()) std::abort();
  if (decoded && records.size() > decoded->size()) std::abort();

  std::vector<const qt::HistoryRecord*> pointers;
  for (const auto& r : records) pointers.push_back(&r);
  writeFile(path, qt::EncodeHistoryRecords(pointers));
  if (!sameRecords(everyRecord(*qt::HistoryStore::OpenReadOnly(workDir())), records)) std::abort();
  return 0;
}
