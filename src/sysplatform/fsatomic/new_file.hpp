// A file created for writing that must not exist yet, written straight through to the system:
// the data channel hands it whole frames, so a stream buffer would only add a copy, and one
// allocation per file adds up over a batch of a thousand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

class NewFile {
 public:
  // Creates `path` exclusively (an existing file or link there is an error). On POSIX systems
  // the permission bits become exactly `mode`, whatever the process's umask; Windows has none.
  static common::Result<NewFile> Create(const std::filesystem::path& path,
                                        std::filesystem::perms mode);

  // Opens a file staged earlier to go on writing it after its first `size` bytes: anything
  // beyond them is cut off. The file must exist and be a regular file at least `size` long; a
  // link there is an error.
  static common::Result<NewFile> Continue(const std::filesystem::path& path, std::int64_t size);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Closes a file still open, ignoring the result: callers that care call Close.
  ~NewFile();

  // Writes all of `bytes` at the end of what was written before. A long stream of writes goes to
  // the disk as it arrives and leaves the page cache behind it (where the system allows), so a
  // large file neither fills memory with dirty pages nor stalls on their throttling later.
  common::Status Write(std::span<const std::uint8_t> bytes);
  // Closes the file; a failure here can be a write the system had deferred. Closing twice is a
  // no-op.
  common::Status Close();
  bool IsOpen() const { return handle_ != kClosed; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  NewFile(std::intptr_t handle, std::filesystem::path path, std::int64_t written = 0)
      : handle_(handle), path_(std::move(path)), written_(written), flushStarted_(written) {}

  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE's value
  std::filesystem::path path_;      // for error texts
  std::int64_t written_ = 0;        // bytes written so far
  std::int64_t flushStarted_ = 0;   // bytes whose write-out to the disk was started
};

}  // namespace kestrava::sysplatform::fsatomic
