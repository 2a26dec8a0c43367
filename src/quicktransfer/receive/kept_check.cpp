/*
 * Reads the files in a kept staging folder back in stream order, item by item and, within a folder
 * item, entry by entry, until the index's offset is used up. A single pass feeds each chunk to the
 * whole-content hash, to the item's own hash in a batch, and to the text buffer of a text item.
 * The hashes are handed out only when the digest of the whole prefix equals the recorded one; a
 * raised stop flag ends the pass with a failure.
 */
#include "quicktransfer/receive/kept_check.hpp"

#include <algorithm>
#include <fstream>
#include <memory>

#include "quicktransfer/receive/staging_layout.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = 1 << 20;

struct reader {
  ResumePoint& point;
  const std::atomic<bool>& stop;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kReadChunk);

  // Feeds the first `count` bytes of `file` to the running hashes (and to `text` when given).
  common::Status feed(const fs::path& file, std::int64_t count, std::optional<common::Sha256>& item,
                      std::string* text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return common::Fail("kept file missing: " + sysplatform::fsatomic::PathToUTF8(file));
    while (count > 0) {
      // Asked before each chunk, so a stop waits for at most one read of 1 MiB.
      if (stop.load()) return common::Fail("check of kept staging stopped");
      const auto want = static_cast<std::streamsize>(
          std::min<std::int64_t>(count, static_cast<std::int64_t>(kReadChunk)));
      in.read(buf.get(), want);
      // Only a short file fails here. Bytes past the requested count are not looked at, so a file
      // that was written beyond the kept offset still passes.
      if (in.gcount() != want) {
        return common::Fail("kept file short: " + sysplatform::fsatomic::PathToUTF8(file));
      }
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buf.get()),
                                                static_cast<std::size_t>(want));
      point.whole.Update(bytes);
      if (item) item->Update(bytes);
      if (text) text->append(buf.get(), static_cast<std::size_t>(want));
      count -= want;
    }
    return common::Ok();
  }
};

}  // namespace

common::Result<ResumePoint> CheckKeptStaging(const fs::path& staging, const KeptIndex& index,
                                             const Manifest& manifest,
                                             const std::atomic<bool>& stop) {
  if (index.offset <= 0 || index.offset > manifest.SizeBytes) {
    return common::Fail("kept offset outside the offered content");
  }
  const std::span<const Manifest> items = ItemsOf(manifest);
  ResumePoint point;
  point.offset = index.offset;
  point.items.resize(items.size());
  point.texts.resize(items.size());
  reader r{point, stop};
  std::int64_t left = index.offset;
  // With an offset of 150 and batch items of 100 and 80 bytes, the first gives 100 and the second
  // 50. A third item is never reached, so its hash stays unset.
  for (std::size_t i = 0; i < items.size() && left > 0; ++i) {
    const Manifest& item = items[i];
    if (items.size() != 1) point.items[i].emplace();
    const fs::path path = StagedItemPath(staging, i, item.Kind);
    if (item.Kind == ItemKind::kFolder) {
      for (const FolderEntry& e : FolderFilesWithBytes(item)) {
        // Files past the offset are not opened, so they need not exist.
        if (left == 0) break;
        const std::int64_t take = std::min(left, e.SizeBytes);
        const fs::path file = path / sysplatform::fsatomic::PathFromUTF8(e.Path);
        if (auto st = r.feed(file, take, point.items[i], nullptr); !st) return common::Fail(st.error());
        left -= take;
      }
      continue;
    }
    const std::int64_t take = std::min(left, item.SizeBytes);
    std::string* text = item.Kind == ItemKind::kText ? &point.texts[i] : nullptr;
    if (auto st = r.feed(path, take, point.items[i], text); !st) return common::Fail(st.error());
    left -= take;
  }
  // Finishes a copy, because point.whole has to stay open for the bytes after the offset.
  auto prefix = point.whole.Clone().FinishHex();
  if (!prefix || *prefix != index.prefixSha256) {
    return common::Fail("kept staging does not match what was acknowledged");
  }
  return point;
}

}  // namespace kestrava::quicktransfer
