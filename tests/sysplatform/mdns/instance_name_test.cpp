// The instance-name rule: what is dropped, the fallbacks, and the 63-byte limit.
#include "sysplatform/mdns/instance_name.hpp"

#include <gtest/gtest.h>

namespace kestrava::sysplatform::mdns {
namespace {

// Checks how a display name becomes a DNS label of at most 63 bytes. SanitizeInstanceName cleans
// and shortens the name and turns to the fallback, then to a fixed name, when nothing is left;
// StripInstanceName cleans alike but may return an empty string. WithCollisionSuffix numbers a
// label from the second generation on and shortens it to make room.
TEST(SanitizeInstanceName, Cases) {
  struct Row {
    std::string name, fallback, want, why;
  };
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  // 61 letters and a three-byte sign are 64 bytes, so the whole sign goes and 61 remain. With 60
  // letters and a blank before the sign, the cut exposes the blank, which is why trimming has to
  // happen again after it.
  for (const Row& row : {
           // Some literals below are in two pieces because a hex escape swallows the hex digits
           // after it, such as the c following 7F.
           Row{"My.PC one", "x", "MyPC one", "full stop dropped"},
           Row{"  a\\b\x7F" "c\x01\td  ", "x", "abcd", "backslash, DEL and controls dropped"},
           Row{" . ", "Fallback", "Fallback", "nothing left: fallback"},
           Row{"", "", "Kestrava", "empty with empty fallback"},
           Row{"\xC2\xA0 Büro \xE3\x80\x80", "x", "Büro", "Unicode blanks trimmed"},
           Row{"a\xFF" "b", "x", "a\xEF\xBF\xBD" "b", "invalid byte becomes U+FFFD"},
           Row{std::string(70, 'x'), "x", std::string(63, 'x'), "70 bytes cut to 63"},
           Row{std::string(61, 'y') + euro + "zz", "x", std::string(61, 'y'),
               "cut at a character boundary"},
           Row{std::string(60, 'y') + " " + euro + "zz", "x", std::string(60, 'y'),
               "cut, then trimmed"},
           Row{"", std::string(64, 'f'), std::string(63, 'f'), "the fallback is shortened too"},
       }) {
    EXPECT_EQ(SanitizeInstanceName(row.name, row.fallback), row.want) << row.why;
  }
}

TEST(SanitizeInstanceName, NeverReachesSixtyFourBytes) {
  const std::string name = std::string(62, 'a') + "\xF0\x9F\x98\x80";  // 66 bytes
  // The last character fills bytes 63 to 66, so one byte of it would still fit; it is dropped
  // whole.
  const std::string got = SanitizeInstanceName(name, "");
  EXPECT_EQ(got, std::string(62, 'a'));
}

TEST(StripInstanceName, NoFallbackSoNothingLeftIsEmpty) {
  EXPECT_EQ(StripInstanceName(" .\\. \t"), "");
  EXPECT_EQ(StripInstanceName(" My.PC "), "MyPC");
  EXPECT_EQ(StripInstanceName(std::string(70, 'z')), std::string(63, 'z'));
}

TEST(WithCollisionSuffix, TheSuffixAlwaysFits) {
  struct Row {
    std::string label;
    int gen;
    std::string want, why;
  };
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  // The suffix " (2)" takes 4 bytes and leaves 59 for the label. In the last row the label is 61
  // bytes and would fit alone, but the sign fills bytes 58 to 60, so only 57 letters stay.
  for (const Row& row : {
           Row{"Desk", 1, "Desk", "first generation: the label itself"},
           Row{"Desk", 2, "Desk (2)", "second"},
           Row{"Desk", 12, "Desk (12)", "two digits"},
           Row{std::string(63, 'x'), 2, std::string(59, 'x') + " (2)", "a full label makes room"},
           Row{std::string(57, 'y') + euro + "z", 3, std::string(57, 'y') + " (3)",
               "room made at a character boundary"},
       }) {
    const std::string got = WithCollisionSuffix(row.label, row.gen);
    EXPECT_EQ(got, row.want) << row.why;
    EXPECT_LE(got.size(), 63u) << row.why;
  }
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
