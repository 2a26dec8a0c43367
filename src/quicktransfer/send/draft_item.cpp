// Draft constructors, the file and folder byte sources, and the cancellable copy.
#include "quicktransfer/send/draft_item.hpp"

#include "quicktransfer/send/prepared_manifest.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/random.hpp"
#include "common/utf8.hpp"
#include "quicktransfer/wire/stream_position.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"
#include "sysplatform/fsatomic/folder_walk.hpp"
#include "sysplatform/fsatomic/fs_errors.hpp"
#include "sysplatform/fsatomic/single_name.hpp"

namespace kestrava::quicktransfer {
namespace fsa = sysplatform::fsatomic;

namespace {

// Windows paths hold wide characters and need the wide open call. Binary mode keeps line ends
// untranslated, so the bytes read match the file's size and digest.
std::FILE* openRead(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// 64-bit positions on every platform: folders and single files may pass 4 GiB.
std::int64_t tellAt(std::FILE* f) {
#ifdef _WIN32
  return ::_ftelli64(f);
#else
  return static_cast<std::int64_t>(::ftello(f));
#endif
}

bool seekTo(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
  return ::_fseeki64(f, offset, whence) == 0;
#else
  return ::fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

// Unbuffered: reads are large, and a stdio buffer would only add a copy.
class FileSource final : public ByteSource {
 public:
  // Takes over f, which must be open; the destructor closes it. The buffering mode has to be set
  // before the first read or seek on the stream.
  FileSource(std::FILE* f, std::string pathText) : f_(f), pathText_(std::move(pathText)) {
    std::setvbuf(f_, nullptr, _IONBF, 0);
  }
  ~FileSource() override { (void)Close(); }

  common::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (f_ == nullptr) return common::Fail("read " + pathText_ + ": file already closed");
    if (buf.empty()) return std::size_t{0};
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. A short
    // read that got some bytes returns them as a success.
    if (n == 0 && std::ferror(f_)) {
      const int e = errno;
      return common::Fail("read " + pathText_ + ": " + std::strerror(e));
    }
    return n;
  }

  // Seeks instead of reading: the content was hashed before the offer, and a resumed stream
  // must not read what the receiver already holds. A file now shorter than the skip fails.
  common::Status Skip(std::int64_t count) override {
    if (f_ == nullptr) return common::Fail("seek " + pathText_ + ": file already closed");
    const std::int64_t here = tellAt(f_);
    // Seeking past the end of a file succeeds without an error, so the end is measured first. At
    // position 100 of a 1000-byte file, a skip of 900 lands on the end and 901 fails.
    if (here < 0 || !seekTo(f_, 0, SEEK_END)) {
      const int e = errno;
      return common::Fail("seek " + pathText_ + ": " + std::strerror(e));
    }
    const std::int64_t end = tellAt(f_);
    if (end < 0 || end - here < count) {
      return common::Fail("seek " + pathText_ + ": file is shorter than expected");
    }
    if (!seekTo(f_, here + count, SEEK_SET)) {
      const int e = errno;
      return common::Fail("seek " + pathText_ + ": " + std::strerror(e));
    }
    return common::Ok();
  }

  // f_ is cleared before the result is checked, because the stream is gone even when fclose fails.
  // A second Close, such as the destructor's, then does nothing.
  common::Status Close() override {
    if (f_ == nullptr) return common::Ok();
    const int rc = std::fclose(f_);
    f_ = nullptr;
    if (rc != 0) return common::Fail("close " + pathText_ + ": " + std::strerror(errno));
    return common::Ok();
  }

 private:
  std::FILE* f_;
  std::string pathText_;
};

common::Result<std::string> newID() { return common::NewUUIDv4(); }

}  // namespace

// The fallback for sources that cannot seek: reads the bytes and drops them. The buffer is clamped
// between 1 byte and kCopyBufferSize, so a small skip allocates little and a count of 0 or less
// reads nothing. An end of the source before count is used up is an error, not a short skip.
common::Status ByteSource::Skip(std::int64_t count) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(
      std::clamp<std::int64_t>(count, 1, static_cast<std::int64_t>(kCopyBufferSize))));
  while (count > 0) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size())));
    auto n = Read(std::span<std::uint8_t>(buf.data(), want));
    if (!n) return common::Fail(n.error());
    if (*n == 0) return common::Fail("source ended before the offset");
    count -= static_cast<std::int64_t>(*n);
  }
  return common::Ok();
}

common::Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::filesystem::path& path) {
  // Cleared first, so that a code left by an earlier call is not reported as the reason of this
  // failure.
  errno = 0;
  std::FILE* f = openRead(path);
  const std::string text = fsa::PathToUTF8(path);
  if (f == nullptr) {
    const int e = errno;
    return common::Fail("open " + text + ": " + (e != 0 ? std::strerror(e) : "cannot open"));
  }
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(f, text));
}

// Checks the path without following a link, so a symlink is refused instead of its target being
// drafted. A folder is walked for its name and total size; a regular file takes both from its path
// and stat. The sizes are those of this moment, and the content is not opened here.
common::Result<DraftItem> PrepareDraftItem(std::string_view path) {
  const std::filesystem::path p = fsa::PathFromUTF8(path);
  auto st = fsa::StatNoFollow(p);
  if (!st) return common::Fail(st.error());
  if (!st->has_value()) {
    return common::Fail("lstat " + std::string(path) + ": no such file or directory");
  }
  DraftItem d;
  switch ((*st)->type) {
    case fsa::FileStat::Type::kSymlink:
      return common::Fail(fsa::kErrSymlinkNotPermitted);
    case fsa::FileStat::Type::kDirectory: {
      auto walk = fsa::WalkFolderNoSymlinks(p);
      if (!walk) return common::Fail(walk.error());
      d.Kind = ItemKind::kFolder;
      d.Name = walk->RootName;
      d.SizeBytes = walk->TotalBytes;
      break;
    }
    case fsa::FileStat::Type::kRegular: {
      std::string base = fsa::PathToUTF8(p.filename());
      if (auto ok = fsa::ValidateSingleName(base); !ok) return common::Fail(ok.error());
      d.Kind = ItemKind::kFile;
      d.Name = std::move(base);
      d.SizeBytes = (*st)->sizeBytes;
      break;
    }
    default:
      return common::Fail("unsupported special file");
  }
  d.LocalPath = std::string(path);
  auto id = newID();
  if (!id) return common::Fail(id.error());
  d.ID = std::move(*id);
  return d;
}

common::Result<DraftItem> PrepareTextDraftItem(std::string_view text) {
  if (!common::ValidUTF8(text)) return common::Fail("text must be valid UTF-8");
  // The limit counts bytes, not characters: an accented letter may take two of them.
  if (text.empty() || static_cast<std::int64_t>(text.size()) > kMaxTextSize) {
    return common::Fail("text must be between 1 byte and 64 KiB");
  }
  auto id = newID();
  if (!id) return common::Fail(id.error());
  DraftItem d;
  d.ID = std::move(*id);
  d.Kind = ItemKind::kText;
  d.Name = std::string(kTextDraftName);
  d.TextBody = std::string(text);
  d.SizeBytes = static_cast<std::int64_t>(text.size());
  return d;
}

// Joins the files into one stream. Each call returns bytes of a single file, and the loop steps
// over empty files, so 0 is returned only after the last path. buf needs room for at least one
// byte, because a count of 0 is taken as the end of the current file.
common::Result<std::size_t> multiFileReadCloser::Read(std::span<std::uint8_t> buf) {
  for (;;) {
    if (!cur_ && idx_ >= paths_.size()) return std::size_t{0};
    if (!cur_) {
      auto f = OpenFileSource(paths_[idx_]);
      if (!f) return common::Fail(f.error());
      cur_ = std::move(*f);
    }
    auto n = cur_->Read(buf);
    if (n && *n > 0) return *n;
    // This file is done (or failed): the next read continues with the next one.
    (void)cur_->Close();
    cur_.reset();
    ++idx_;
    if (!n) return common::Fail(n.error());
  }
}

common::Status multiFileReadCloser::Skip(std::int64_t count) {
  // Without the listed sizes, or inside a file, only reading finds the place.
  if (sizes_.size() != paths_.size() || cur_ || count < 0) return ByteSource::Skip(count);
  // No file is open here, so idx_ names the next unread one and the offset counts from its start.
  // With 10, 20 and 30 bytes left, a skip of 25 passes the first file and goes 15 bytes into the
  // second, without opening the first.
  const std::span<const std::int64_t> rest = std::span<const std::int64_t>(sizes_).subspan(idx_);
  std::int64_t left = 0;
  for (const std::int64_t s : rest) left += s;
  if (count > left) return common::Fail("source ended before the offset");
  const StreamPosition at = LocateOffset(rest, count);
  idx_ += at.index;
  if (at.within == 0) return common::Ok();  // the next read opens the file there
  auto f = OpenFileSource(paths_[idx_]);
  if (!f) return common::Fail(f.error());
  cur_ = std::move(*f);
  // The listed size may be out of date by now; the file's own Skip measures it again and fails if
  // it has become too short.
  return cur_->Skip(at.within);
}

// The current file is let go even when closing it fails, so a repeated Close returns Ok.
common::Status multiFileReadCloser::Close() {
  if (!cur_) return common::Ok();
  auto st = cur_->Close();
  cur_.reset();
  return st;
}

// Cancellation is checked once per chunk, before the read, so a Read or Write already under way
// finishes first. copied counts only chunks the writer accepted in full and stays valid beside an
// error, so the caller can tell how far the copy got. The end of the source leaves err unset.
CopyOutcome copyWithContext(const CancelToken& token, ByteSink& writer, ByteSource& reader) {
  std::vector<std::uint8_t> buf(kCopyBufferSize);
  CopyOutcome out;
  for (;;) {
    if (token.Fired()) {
      out.err = token.Err();
      return out;
    }
    auto n = reader.Read(buf);
    if (!n) {
      out.err = n.error();
      return out;
    }
    if (*n == 0) return out;
    if (auto st = writer.Write(std::span<const std::uint8_t>(buf.data(), *n)); !st) {
      out.err = st.error();
      return out;
    }
    out.copied += static_cast<std::int64_t>(*n);
  }
}

}  // namespace kestrava::quicktransfer
