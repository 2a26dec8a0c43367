/*
 * Keeps a growable run of bytes in one heap array, where the first size_ bytes are content and
 * capacity_ is the room allocated. Both assign forms and push_back grow through resize, which
 * calls reserve to reallocate. Shrinking keeps the storage, and bytes that resize adds are
 * indeterminate until the caller writes them.
 */
#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrava::common {

ByteBuffer::ByteBuffer(const ByteBuffer& other) { assign(std::span(other.data(), other.size())); }

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) assign(std::span(other.data(), other.size()));
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
  // Moving the pointer leaves these numbers behind; unless zeroed, `other` would claim room it no
  // longer owns.
  other.size_ = 0;
  other.capacity_ = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // for_overwrite: the new room is written by whoever grew the buffer, never read first.
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  // An empty buffer may have no array, and memcpy must not get a null pointer even for zero bytes.
  if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = n;
}

void ByteBuffer::resize(std::size_t n) {
  // Doubling keeps piecewise growth (a message read in parts) linear in the bytes read.
  if (n > capacity_) reserve(std::max(n, capacity_ * 2));
  size_ = n;
}

// `bytes` must not view this buffer: growing frees the old array before the copy.
void ByteBuffer::assign(std::span<const std::uint8_t> bytes) {
  resize(bytes.size());
  if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

void ByteBuffer::assign(std::size_t n, std::uint8_t value) {
  resize(n);
  if (n > 0) std::memset(bytes_.get(), value, n);
}

void ByteBuffer::push_back(std::uint8_t b) {
  // At size and capacity 4 this asks for 5 and gets 8.
  resize(size_ + 1);
  bytes_[size_ - 1] = b;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return std::ranges::equal(a, b); }

bool operator==(const ByteBuffer& a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

}  // namespace kestrava::common
