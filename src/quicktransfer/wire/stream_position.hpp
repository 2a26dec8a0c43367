// Where a byte offset of a transfer's content falls: the items are streamed back to back in
// manifest order, so an offset names one item and a distance into it. The sender's seek at a
// resumed grant, the receiver's re-opened sinks and a folder's files all locate it this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrava::quicktransfer {

struct StreamPosition {
  std::size_t index = 0;    // the item the byte at the offset belongs to; sizes.size() at the end
  std::int64_t within = 0;  // bytes of that item below the offset

  bool operator==(const StreamPosition&) const = default;
};

// The first item whose range holds `offset`: empty items are passed over, and an offset on a
// boundary belongs to the next item with bytes. `offset` lies in [0, sum of sizes]; the caller
// has refused anything else.
StreamPosition LocateOffset(std::span<const std::int64_t> sizes, std::int64_t offset);

}  // namespace kestrava::quicktransfer
