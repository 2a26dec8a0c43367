// Fuzz target: a history file as the store reads it back when it opens, and that the records
// it keeps encode to a file that reads back to the same records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/history/history_store.hpp"

namespace {
namespace fs = std::filesystem;
namespace qt = kestrava::quicktransfer;

// One private folder per process, so that parallel fuzzing jobs never share a file. The store
// is opened read-only: a writable store acts on the paths its records name when it recovers.
const fs::path& workDir() {
  // Never destroyed: the clean-up at exit reads it after the statics are gone.
  static const fs::path& dir = *new fs::path([] {
    fs::path d = fs::temp_directory_path() /
                 ("kestrava-fuzz-history-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }());
  return dir;
}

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
