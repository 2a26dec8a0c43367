#include "quicktransfer/send/digest_cache.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/json_fields.hpp"
#include "quicktransfer/send/file_identity_json.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace fsa = sysplatform::fsatomic;
namespace json = boost::json;

namespace {

constexpr std::int64_t kFormatVersion = 1;

struct entry {
  std::string path;
  fsa::FileIdentity id;
  std::string sha256;
  std::uint64_t used = 0;  // larger is more recent
};

std::string keyOf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return fsa::PathToUTF8((ec ? path : abs).lexically_normal());
}

std::int64_t nanosOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::optional<entry> decodeEntry(const json::value& v) {
  const json::object* o = v.if_object();
  if (o == nullptr) return std::nullopt;
  entry e;
  const bool read = common::ReadStringField(*o, "path", e.path) &&
                    common::ReadStringField(*o, "sha256", e.sha256) && ReadFileIdentity(*o, e.id);
  if (!read || e.path.empty() || !IsSHA256Hex(e.sha256) || e.id.sizeBytes < kMinDigestCacheBytes) {
    return std::nullopt;
  }
  // Looked up by the form this platform gives a key, whatever form the file wrote it in.
  e.path = keyOf(fsa::PathFromUTF8(e.path));
  return e;
}

std::string encode(const std::vector<entry>& entries) {
  json::array files;
  files.reserve(entries.size());
  for (const entry& e : entries) {
    json::object o{{"path", e.path}};
    PutFileIdentity(o, e.id);
    o["sha256"] = e.sha256;
    files.push_back(std::move(o));
  }
  return json::serialize(json::object{{"version", kFormatVersion}, {"files", std::move(files)}});
}

}  // namespace

struct DigestCache::state {
  const std::filesystem::path file;
  std::mutex mu;  // guards everything below; never held while the file is read or written
  std::vector<entry> entries;
  std::uint64_t clock = 0;
  // Taken when a write is handed over; the write of an older snapshot is skipped.
  std::uint64_t changes = 0;
  std::uint64_t written = 0;
  // Held only by writers, across the write: two sends finishing at once on a cache without a
  // writer thread must not interleave their writes of the same file.
  std::mutex writing;

  explicit state(std::filesystem::path f) : file(std::move(f)) {}

  void write() {
    std::string text;
    std::uint64_t snapshot = 0;
    {
      std::lock_guard lock(mu);
      if (changes == written) return;
      // Oldest first, so that the order read back keeps the recency.
      std::vector<entry> ordered = entries;
      std::sort(ordered.begin(), ordered.end(),
                [](const entry& a, const entry& b) { return a.used < b.used; });
      text = encode(ordered);
      snapshot = changes;
    }
    std::lock_guard order(writing);
    {
      std::lock_guard lock(mu);
      if (snapshot <= written) return;
    }
    // A cache that cannot be kept costs a pass next time, nothing more.
    if (fsa::WriteFileAtomic(file, text, fsa::kPrivateFileMode)) {
      std::lock_guard lock(mu);
      written = std::max(written, snapshot);
    }
  }
};

DigestCache::DigestCache(std::filesystem::path file, Post post,
                         std::chrono::nanoseconds quietPeriod)
    : s_(std::make_shared<state>(std::move(file))), post_(std::move(post)), quiet_(quietPeriod) {}

void DigestCache::Load() {
  if (s_->file.empty()) return;
  std::ifstream in(s_->file, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const auto root = common::ParseJSONObject(text.str());
  if (!root) return;
  std::int64_t version = 0;
  if (!common::ReadInt64Field(*root, "version", version) || version != kFormatVersion) return;
  const json::value* files = root->if_contains("files");
  if (files == nullptr || !files->is_array()) return;
  std::vector<entry> loaded;
  for (const json::value& v : files->get_array()) {
    if (loaded.size() == kMaxDigestCacheEntries) break;
    if (auto e = decodeEntry(v)) loaded.push_back(std::move(*e));
  }
  std::lock_guard lock(s_->mu);
  s_->entries = std::move(loaded);
  for (entry& e : s_->entries) e.used = ++s_->clock;
}

std::optional<std::string> DigestCache::Find(const std::filesystem::path& path,
                                             const fsa::FileIdentity& id) {
  const std::string key = keyOf(path);
  std::lock_guard lock(s_->mu);
  for (entry& e : s_->entries) {
    if (e.path == key && e.id == id) {
      e.used = ++s_->clock;
      return e.sha256;
    }
  }
  return std::nullopt;
}

void DigestCache::Remember(const std::filesystem::path& path, const fsa::FileIdentity& id,
                           std::string sha256Hex, std::chrono::system_clock::time_point passStarted) {
  if (id.sizeBytes < kMinDigestCacheBytes || !IsSHA256Hex(sha256Hex)) return;
  const std::int64_t settledBy = nanosOf(passStarted) - quiet_.count();
  if (id.modifiedNs > settledBy || id.changedNs > settledBy) return;
  const std::string key = keyOf(path);
  {
    std::lock_guard lock(s_->mu);
    auto& entries = s_->entries;
    // One entry per path: the file's older versions answer for nothing any more.
    std::erase_if(entries, [&key](const entry& e) { return e.path == key; });
    if (entries.size() >= kMaxDigestCacheEntries) {
      entries.erase(std::min_element(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return a.used < b.used;
      }));
    }
    entries.push_back(entry{key, id, std::move(sha256Hex), ++s_->clock});
    ++s_->changes;
  }
  if (s_->file.empty()) return;
  auto job = [s = s_] { s->write(); };
  if (post_) {
    post_(std::move(job));
  } else {
    job();
  }
}

}  // namespace kestrava::quicktransfer
