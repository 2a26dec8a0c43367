// Digests of large files that this device already hashed for a send, so that sending an unchanged
// file again skips the pass over its content before the offer. An entry answers only for the same
// path with the same identity (volume, file id, size, modification and change time). The receiver
// verifies every byte either way: a wrong entry can fail a transfer, never place wrong content.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sysplatform/fsatomic/file_identity.hpp"

namespace kestrava::quicktransfer {

// Below this a pass costs a few milliseconds, less than keeping the entry is worth.
inline constexpr std::int64_t kMinDigestCacheBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDigestCacheEntries = 256;
// A file whose times are this close to its pass may have been written again within the file
// system's time resolution, so its times would not show the change: such a digest is not kept.
inline constexpr std::chrono::seconds kDigestQuietPeriod{2};
inline constexpr std::string_view kDigestCacheFileName = "digests.json";

class DigestCache {
 public:
  // Runs a job on another thread, in the order given (the engine's writer).
  using Post = std::function<void(std::function<void()>)>;

  // Kept at `file` when it is not empty; `post` takes the file's writing off the caller's thread
  // (without one it is written on the caller's thread).
  explicit DigestCache(std::filesystem::path file = {}, Post post = {},
                       std::chrono::nanoseconds quietPeriod = kDigestQuietPeriod);

  // Reads the file; a missing or unreadable file, or a bad entry, starts without those entries.
  void Load();

  std::optional<std::string> Find(const std::filesystem::path& path,
                                  const sysplatform::fsatomic::FileIdentity& id);
  // Keeps a digest computed by a pass that began at `passStarted` (wall clock) over a file that
  // had `id` before and after the pass. The least recently found entry gives way to a new one.
  void Remember(const std::filesystem::path& path, const sysplatform::fsatomic::FileIdentity& id,
                std::string sha256Hex, std::chrono::system_clock::time_point passStarted);

 private:
  struct state;
  std::shared_ptr<state> s_;
  Post post_;
  std::chrono::nanoseconds quiet_;
};

}  // namespace kestrava::quicktransfer
