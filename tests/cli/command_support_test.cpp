// The helpers every kestrava command shares, tested without running the binary.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace {

using kestrava::cli::ParseIntOption;

TEST(ParseIntOption, TakesTheWholeTextInRange) {
  struct Row {
    std::string text;
    long min;
    long max;
    long want;
  };
  // Both bounds are inclusive, as 0 and 65535 show. Leading zeros do not switch to octal, where
  // "00080" would be invalid. The largest long is built at run time because its width differs
  // between platforms.
  const std::vector<Row> rows = {
      {"0", 0, 65535, 0},
      {"80", 0, 65535, 80},
      {"65535", 1, 65535, 65535},
      {"00080", 1, 65535, 80},
      {"-3", -5, 5, -3},
      {std::to_string(std::numeric_limits<long>::max()), 1, std::numeric_limits<long>::max(),
       std::numeric_limits<long>::max()},
  };
  for (const Row& row : rows) {
    auto v = ParseIntOption(row.text, row.min, row.max);
    // Fatal, since reading the value of a failed result is undefined.
    ASSERT_TRUE(v.has_value()) << row.text;
    EXPECT_EQ(*v, row.want) << row.text;
  }
}

TEST(ParseIntOption, RefusesPartialOrOutOfRangeText) {
  struct Row {
    std::string text;
    long min;
    long max;
    const char* reason;
  };
  // The last row has 20 digits, more than a 64-bit long can hold. It must be refused and not held
  // at the largest long, which would lie inside the row's range and pass.
  const std::vector<Row> rows = {
      {"80x", 0, 65535, "trailing letters were once dropped"},
      {"2abc", 1, 100, "trailing letters were once dropped"},
      {"", 0, 65535, "no digits"},
      {" 80", 0, 65535, "leading space"},
      {"80 ", 0, 65535, "trailing space"},
      {"+80", 0, 65535, "sign not written by anyone"},
      {"8.5", 0, 65535, "not whole"},
      {"0x50", 0, 65535, "not decimal"},
      {"65536", 0, 65535, "above the maximum"},
      {"0", 1, 65535, "below the minimum"},
      {"-1", 0, 65535, "below the minimum"},
      {"99999999999999999999", 1, std::numeric_limits<long>::max(), "does not fit"},
  };
  for (const Row& row : rows) {
    auto v = ParseIntOption(row.text, row.min, row.max);
    ASSERT_FALSE(v.has_value()) << row.text << ": " << row.reason;
    // The message repeats the text exactly as given, spaces included, so the empty text leaves two
    // spaces in a row: "invalid number  (0 to 65535)".
    EXPECT_EQ(v.error().Text(), "invalid number " + row.text + " (" + std::to_string(row.min) +
                                    " to " + std::to_string(row.max) + ")")
        << row.reason;
  }
}

}  // namespace
