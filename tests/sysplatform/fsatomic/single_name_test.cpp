// Which names pass as one harmless path component, and how keep-both names are cut to size.
#include "sysplatform/fsatomic/single_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysplatform/fsatomic/keep_both.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

// Checks which strings pass as one path component and how a string is shortened to a byte limit;
// both count UTF-8 bytes, not characters. Names that only Windows reserves or forbids, such as
// con.txt or a?b, pass ValidateSingleName, while separators, control characters, a final stop or
// blank and broken UTF-8 are refused.
TEST(ValidateSingleName, AcceptsNamesOnlyTheManifestRulesWouldJudge) {
  for (const std::string& name : std::vector<std::string>{"con.txt", "file*.txt", "a?b", "photo.jpg", " lead", ".profile",
                           "\xC3\xA9t\xC3\xA9", std::string(255, 'a')}) {
    EXPECT_TRUE(ValidateSingleName(name)) << name;
  }
}

TEST(ValidateSingleName, RefusesWithOneMessage) {
  struct Case {
    std::string name;
    const char* reason;
  };
  // 254 letters and a two-byte character make 255 characters but 256 bytes, so that row is refused
  // only if bytes are counted. The NUL row gives its length, 5, because a plain literal would end
  // at the NUL.
  const Case cases[] = {
      {"", "empty"},
      {".", "current folder"},
      {"..", "parent folder"},
      {std::string(256, 'a'), "256 bytes"},
      {std::string(254, 'a') + "\xC3\xA9", "256 bytes counted in UTF-8"},
      {"bad\xFFname", "not UTF-8"},
      {"name.", "ends with a full stop"},
      {"name ", "ends with a blank"},
      {"a/b", "slash"},
      {"a\\b", "backslash"},
      {"c:x", "colon"},
      {"tab\there", "control character"},
      {std::string("nul\0x", 5), "NUL byte"},
      {"del\x7F", "DEL"},
  };
  for (const auto& c : cases) {
    auto r = ValidateSingleName(c.name);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().Text(), "invalid target file name") << c.reason;
  }
}

TEST(TrimUTF8Bytes, CutsWholeCharactersOnly) {
  struct Case {
    std::string in;
    // Signed, so a limit that a subtraction has taken below zero can be passed in; it gives an
    // empty string, as zero does.
    long limit;
    std::string want;
    const char* reason;
  };
  // With limit 3, "ab" plus a two-byte character is 4 bytes; dropping one byte would split the
  // character, so both go and "ab" is left. Stray continuation bytes belong to no character, so
  // five bytes with limit 4 lose just one.
  const Case cases[] = {
      {"abc", 0, "", "zero limit"},
      {"abc", -3, "", "negative limit"},
      {"abc", 5, "abc", "already short"},
      {"abcdef", 3, "abc", "ASCII"},
      {"ab\xC3\xA9", 3, "ab", "two-byte character crossing the limit"},
      {"a\xE2\x82\xAC", 3, "a", "three-byte character crossing the limit"},
      {"a\xF0\x9F\x98\x80", 4, "a", "four-byte character crossing the limit"},
      {"ab\xC3\xA9", 4, "ab\xC3\xA9", "exact fit"},
      {"abc\x80\x80", 4, "abc\x80", "stray bytes go one at a time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimUTF8Bytes(c.in, c.limit), c.want) << c.reason;
  }
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
