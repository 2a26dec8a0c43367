// Arrow keys among entries, mirrored right to left.
#include "uikit/keyboard_nav.hpp"

#include <gtest/gtest.h>

namespace kestrava::uikit {
namespace {

// Expected results follow three steps: the key gives +1 or -1, right to left swaps the sign for
// Left and Right only, and a step past either end wraps or stays put.
TEST(KeyboardNavTest, ArrowStepTable) {
  struct Row {
    const char* why;
    int index, count;
    Arrow key;
    bool rtl, wrap;
    int want;
  };
  // With three entries, Down from 2 gives 3, which wraps to 0, and Left from 0 gives -1, which
  // wraps to 2. Index 7 restarts at 0 instead of being stepped and wrapped, which would give 8 mod
  // 3 = 2.
  const Row rows[] = {
      {"right goes forward", 0, 3, Arrow::kRight, false, false, 1},
      {"left goes back", 2, 3, Arrow::kLeft, false, false, 1},
      {"right to left: right goes back", 2, 3, Arrow::kRight, true, false, 1},
      {"right to left: left goes forward", 0, 3, Arrow::kLeft, true, false, 1},
      {"down goes forward in every language", 0, 3, Arrow::kDown, true, false, 1},
      {"up goes back", 1, 3, Arrow::kUp, false, false, 0},
      {"stays at the last without wrapping", 2, 3, Arrow::kRight, false, false, 2},
      {"stays at the first without wrapping", 0, 3, Arrow::kUp, false, false, 0},
      {"wraps from the last to the first", 2, 3, Arrow::kDown, false, true, 0},
      {"wraps from the first to the last", 0, 3, Arrow::kLeft, false, true, 2},
      {"out of range starts at the first", 7, 3, Arrow::kRight, false, true, 0},
      {"nothing to move among", 0, 0, Arrow::kRight, false, true, -1},
      {"a single entry stays", 0, 1, Arrow::kRight, false, true, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(ArrowStep(r.index, r.count, r.key, r.rtl, r.wrap), r.want) << r.why;
}

}  // namespace
}  // namespace kestrava::uikit
