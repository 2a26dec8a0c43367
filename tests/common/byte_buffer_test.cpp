#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/byte_buffer.hpp"

namespace kestrava::common {
namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{1});
  return v;
}

// A message arrives in pieces of every size; each growth must keep what was read before.
TEST(ByteBuffer, PiecewiseGrowthKeepsEveryByte) {
  for (const std::size_t piece : {1U, 7U, 512U, 70000U}) {
    const auto whole = counting(200000);
    ByteBuffer b;
    for (std::size_t at = 0; at < whole.size(); at += piece) {
      const std::size_t n = std::min(piece, whole.size() - at);
      b.resize(at + n);
      std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at), n, b.data() + at);
    }
    EXPECT_EQ(b, whole) << "pieces of " << piece;
    EXPECT_GE(b.capacity(), b.size());
  }
}

// Buffers circulate between reads: emptied storage must be reused, not reallocated, and never
// show its old bytes as content.
TEST(ByteBuffer, ClearedStorageIsReusedWithoutItsOldContent) {
  ByteBuffer b;
  b.assign(counting(4096));
  const std::uint8_t* storage = b.data();
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b, std::vector<std::uint8_t>{});
  b.assign(3, 0xEE);
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE}));
}

TEST(ByteBuffer, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  ByteBuffer a;
  const std::string text = "payload";
  a.assign(text.begin(), text.end());
  ByteBuffer copy = a;
  copy[0] = 'P';
  EXPECT_EQ(a[0], 'p');
  EXPECT_FALSE(a == copy);

  ByteBuffer moved = std::move(a);
  EXPECT_EQ(moved.size(), text.size());
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(a.capacity(), 0U);
  a.push_back(0x42);  // and usable again
  EXPECT_EQ(a, std::vector<std::uint8_t>{0x42});

  std::swap(moved, a);
  EXPECT_EQ(moved, std::vector<std::uint8_t>{0x42});
  EXPECT_EQ(std::string(a.begin(), a.end()), text);
}

}  // namespace
}  // namespace kestrava::common
