// Locating an offset across items streamed back to back: inside the first, a middle and the last
// item, exactly on boundaries (with an empty item in the way), and at the very end.
#include "quicktransfer/wire/stream_position.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrava::quicktransfer {
namespace {

TEST(LocateOffset, FindsTheItemAndTheDistanceIntoIt) {
  struct Case {
    std::vector<std::int64_t> sizes;
    std::int64_t offset;
    StreamPosition want;
  };
  const std::vector<std::int64_t> batch = {5, 0, 3, 7};
  const Case cases[] = {
      {batch, 0, {0, 0}},   // the start
      {batch, 2, {0, 2}},   // inside the first item
      {batch, 5, {2, 0}},   // on a boundary: the empty item is passed over
      {batch, 6, {2, 1}},   // inside a middle item
      {batch, 8, {3, 0}},   // the boundary before the last item
      {batch, 14, {3, 6}},  // inside the last item, one byte before the end
      {batch, 15, {4, 0}},  // everything: nothing left to stream
      {{0, 0, 4}, 0, {2, 0}},
      {{9}, 4, {0, 4}},
      {{9}, 9, {1, 0}},
      {{}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    const StreamPosition got = LocateOffset(c.sizes, c.offset);
    EXPECT_EQ(got, c.want) << "offset " << c.offset << " of " << c.sizes.size()
                           << " items: got {" << got.index << ", " << got.within << "}";
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
