/*
 * Turns a byte offset into an item index and a distance by walking the sizes with a running start.
 */
#include "quicktransfer/wire/stream_position.hpp"

namespace kestrava::quicktransfer {

StreamPosition LocateOffset(std::span<const std::int64_t> sizes, std::int64_t offset) {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // With sizes {3, 0, 5}, offset 3 fails 3 < 3 twice and lands on index 2, within 0.
    if (offset < start + sizes[i]) return StreamPosition{i, offset - start};
    start += sizes[i];
  }
  return StreamPosition{sizes.size(), 0};
}

}  // namespace kestrava::quicktransfer
