// The preparation of drafts for a send: one pass over each item's content into its digest, the
// item manifests and the final manifest, and the byte sources that reopen each item's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "quicktransfer/wire/manifest.hpp"
#include "sysplatform/fsatomic/file_identity.hpp"

namespace kestrava::quicktransfer {

// Said when a file's content is no longer what its preparation read.
inline constexpr std::string_view kSourceChangedText = "selected file changed during transfer";

// The step of every preparation read; cancellation is checked before each one.
inline constexpr std::size_t kCopyBufferSize = 65'536;

// A readable, closable byte source. Read returns the count read, 0 only at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual common::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  virtual common::Status Close() = 0;
  // Moves `count` bytes on without handing them out; fails when the source ends first. Reads
  // and discards unless a source can do better.
  virtual common::Status Skip(std::int64_t count);
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual common::Status Write(std::span<const std::uint8_t> bytes) = 0;
};

// A file opened for reading; the open error names the path ("open <path>: <reason>").
common::Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::filesystem::path& path);

// The files of a folder item as one stream, in listing order, with no separators.
class multiFileReadCloser final : public ByteSource {
 public:
  // `sizes`, when given, are the files' sizes as listed (one per path): Skip then passes over
  // whole files without opening them.
  explicit multiFileReadCloser(std::vector<std::filesystem::path> paths,
                               std::vector<std::int64_t> sizes = {})
      : paths_(std::move(paths)), sizes_(std::move(sizes)) {}
  ~multiFileReadCloser() override { (void)Close(); }
  common::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  common::Status Close() override;
  common::Status Skip(std::int64_t count) override;

 private:
  std::vector<std::filesystem::path> paths_;
  std::vector<std::int64_t> sizes_;
  std::size_t idx_ = 0;
  std::unique_ptr<ByteSource> cur_;
};

// The outcome of copyWithContext: the bytes copied and, when it stopped early, why.
struct CopyOutcome {
  std::int64_t copied = 0;
  std::optional<common::Error> err;
};

// Copies until the end of `reader` in 64 KiB steps, checking `token` before each step.
CopyOutcome copyWithContext(const CancelToken& token, ByteSink& writer, ByteSource& reader);

using ItemOpener = std::function<common::Result<std::unique_ptr<ByteSource>>()>;

// A file that an item's content is read from, and what it was when its bytes were read.
struct SourceFile {
  std::filesystem::path path;
  sysplatform::fsatomic::FileIdentity identity;
  bool operator==(const SourceFile&) const = default;
};

struct preparedItem {
  Manifest manifest;
  ItemOpener open;  // the item's content again, from the start
  // The files read for the item, in stream order (none for a text); nothing when one of them
  // could not be identified, and then the send cannot be taken up again later.
  std::optional<std::vector<SourceFile>> sources;
};

// A text's bytes as an item's content.
ItemOpener TextOpener(std::string text);

struct PreparedManifest {
  std::vector<preparedItem> items;  // one per draft, in draft order
  std::string digest;               // of `manifest`
  Manifest manifest;                // the single item's, or the batch header
};

class DigestCache;

// Reads every file once (feeding the item's digest and, for a batch, the batch digest in the
// same pass), builds and validates the item manifests and the final manifest. A lone large file
// takes its digest from `digests` when it is known there unchanged, and leaves it there when not.
common::Result<PreparedManifest> buildPreparedManifest(const CancelToken& token,
                                                       const std::vector<DraftItem>& drafts,
                                                       DigestCache* digests = nullptr);

}  // namespace kestrava::quicktransfer
