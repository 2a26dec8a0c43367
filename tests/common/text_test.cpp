/*
 * Checks the small text and time helpers: UTF-8 validation and the search for the last character,
 * trimming, ASCII case mapping, and a clock set by hand. The text cases spell their bytes as hex
 * escapes.
 */
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/strings.hpp"
#include "common/utf8.hpp"

namespace kestrava::common {
namespace {

TEST(UTF8, ValidatesWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
    const char* why;
  };
  // The bad rows sit just past a rule: C0 AF would be the slash 2F in two bytes, ED A0 80 would be
  // U+D800, the first surrogate, and F4 90 80 80 would be U+110000.
  const std::vector<Case> cases = {
      {"", true, "empty"},
      {"plain", true, "ASCII"},
      {"h\xC3\xA9llo \xE2\x80\x91 \xF0\x9F\x98\x80", true, "two, three and four bytes"},
      {"\xC0\xAF", false, "overlong slash"},
      {"\xE0\x80\xAF", false, "overlong three-byte"},
      {"\xED\xA0\x80", false, "surrogate half"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xE2\x80", false, "truncated at the end"},
      {"\x80", false, "lone continuation byte"},
      {"\xFF", false, "never valid byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUTF8(c.text), c.valid) << c.why;
}

// The result is a byte offset, not a count of characters.
TEST(UTF8, LastRuneStartFindsWholeCharacters) {
  EXPECT_EQ(LastRuneStart("ab"), 1u);
  EXPECT_EQ(LastRuneStart("a\xC3\xA9"), 1u);
  EXPECT_EQ(LastRuneStart("a\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(LastRuneStart("a\x80"), 1u);  // a stray continuation byte stands alone
}

TEST(Strings, TrimSpaceRemovesUnicodeBlanksOnly) {
  EXPECT_EQ(TrimSpace("  \t name \n"), "name");
  EXPECT_EQ(TrimSpace("\xC2\xA0name\xE3\x80\x80"), "name");  // NBSP and ideographic space
  EXPECT_EQ(TrimSpace("in side"), "in side");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("\xE2\x80\x91x"), "\xE2\x80\x91x");  // non-breaking hyphen is no blank
}

// C3 89 is a capital É, yet it stays as it is.
TEST(Strings, AsciiCaseMappingLeavesOtherBytes) {
  EXPECT_EQ(ToLowerASCII("ABCdef\xC3\x89"), "abcdef\xC3\x89");
  EXPECT_EQ(ToUpperASCII("com1.txt"), "COM1.TXT");
}

// 1,000 ms plus 120 s gives 121,000 ms; Set may also move the time back.
TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(1'000);
  EXPECT_EQ(clock.NowMilli(), 1'000);
  clock.Advance(std::chrono::seconds(120));
  EXPECT_EQ(clock.NowMilli(), 121'000);
  clock.Set(FromUnixMilli(5));
  EXPECT_EQ(clock.NowMilli(), 5);
}

}  // namespace
}  // namespace kestrava::common
