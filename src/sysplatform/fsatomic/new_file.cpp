// The parts of NewFile that do not depend on the platform.
#include "sysplatform/fsatomic/new_file.hpp"

#include <utility>

namespace kestrava::sysplatform::fsatomic {

// Hands an open file from one NewFile to another so that at most one object owns the handle: the
// source is left at kClosed, which turns its later Close and destructor into no-ops.
NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      path_(std::move(other.path_)),
      written_(std::exchange(other.written_, 0)),
      flushStarted_(std::exchange(other.flushStarted_, 0)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // Without this test a self-move would close the very file it should keep.
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
    written_ = std::exchange(other.written_, 0);
    flushStarted_ = std::exchange(other.flushStarted_, 0);
  }
  return *this;
}

NewFile::~NewFile() { (void)Close(); }

}  // namespace kestrava::sysplatform::fsatomic
