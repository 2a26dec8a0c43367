// A growable run of bytes that leaves the bytes it grows by uninitialised. A network read writes
// every byte of a received message straight into one, so that the message can be handed to its
// reader as it is: zeroing the room first, or copying the message out of a read buffer, would each
// be one more pass over every byte received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>

namespace kestrava::common {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() = default;

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  // Bytes past the old size are left as they were (uninitialised when newly allocated).
  void resize(std::size_t n);
  // Keeps the content; never shrinks.
  void reserve(std::size_t n);
  void clear() { size_ = 0; }
  void assign(std::span<const std::uint8_t> bytes);
  void assign(std::size_t n, std::uint8_t value);
  template <std::input_iterator It>
  void assign(It first, It last) {
    resize(0);
    for (; first != last; ++first) push_back(static_cast<std::uint8_t>(*first));
  }
  void push_back(std::uint8_t b);

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b);
  // Against any run of bytes (a vector, an array, a span), as a received message is checked.
  friend bool operator==(const ByteBuffer& a, std::span<const std::uint8_t> b);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestrava::common
