// Texts for screen readers: codes read digit by digit, rows read as one line.
#include "uikit/spoken_text.hpp"

#include <gtest/gtest.h>

namespace kestrava::uikit {
namespace {

TEST(SpokenTextTest, DigitsTable) {
  struct Row {
    const char* why;
    std::string shown;
    std::string want;
  };
  // Characters are joined by a space and groups by a comma and a space, so "  12   34 " splits
  // into 12 and 34 and reads "1 2, 3 4". Characters are UTF-8 sequences: D9 leads two bytes, kept
  // together. E2 announces three bytes, but only two are left, so reading must stop at the end of
  // the string.
  const Row rows[] = {
      {"a PIN in two groups", "123 456", "1 2 3, 4 5 6"},
      {"one group", "042", "0 4 2"},
      {"blanks around and between collapse", "  12   34 ", "1 2, 3 4"},
      {"letters too", "AB 7", "A B, 7"},
      {"a multi-byte character stays whole", "\xD9\xA1\xD9\xA2 3", "\xD9\xA1 \xD9\xA2, 3"},
      {"a truncated sequence at the end is kept, not overrun", "1\xE2\x80", "1 \xE2\x80"},
      {"nothing", "", ""},
      {"blanks only", "   ", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(SpokenDigits(r.shown), r.want) << r.why;
}

TEST(SpokenTextTest, LineTable) {
  struct Row {
    const char* why;
    std::vector<std::string> parts;
    std::string want;
  };
  // Trimming has to come before the emptiness check: a part of two spaces becomes empty and is
  // dropped, which avoids a doubled comma. Tabs and newlines count as blanks too.
  const Row rows[] = {
      {"all parts", {"report.pdf", "1.2 MiB", "Received"}, "report.pdf, 1.2 MiB, Received"},
      {"blank parts are left out", {"Pixel", "", "  ", "Trusted"}, "Pixel, Trusted"},
      {"parts are trimmed", {" a.txt ", "\t7 B\n"}, "a.txt, 7 B"},
      {"one part", {"only"}, "only"},
      {"none", {}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(SpokenLine(r.parts), r.want) << r.why;
}

}  // namespace
}  // namespace kestrava::uikit
