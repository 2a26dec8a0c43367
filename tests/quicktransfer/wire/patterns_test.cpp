/*
 * Checks the text predicates and the reserved-name test of the wire patterns by example. The first
 * test walks a table in which each row joins a predicate to a text and the answer it must give,
 * with lengths tried on both sides of a limit, such as 63, 64 and 65 hex digits. The second holds
 * two lists of names, one that must count as reserved and one that must not.
 */
#include "quicktransfer/wire/patterns.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrava::quicktransfer {
namespace {

struct Case {
  // A std::function lets rows for different predicates share one table and one loop.
  std::function<bool(std::string_view)> match;
  std::string text;
  bool want;
  const char* why;
};

TEST(Patterns, WholeTextMatches) {
  const std::string hex64(64, 'a');
  // The Arabic-Indic row is five ASCII digits and one two-byte UTF-8 character: six characters but
  // seven bytes.
  const std::vector<Case> cases = {
      {IsSHA256Hex, hex64, true, "64 lower-case hex"},
      {IsSHA256Hex, std::string(64, 'A'), false, "upper case refused"},
      {IsSHA256Hex, hex64.substr(1), false, "63 digits"},
      {IsSHA256Hex, hex64 + "0", false, "65 digits"},
      {IsSHA256Hex, std::string(63, 'a') + "g", false, "non-hex letter"},
      {IsCanonicalUUID, "0f8fad5b-d9cb-469f-a165-70867728950e", true, "canonical"},
      {IsCanonicalUUID, "0F8FAD5B-D9CB-469F-A165-70867728950E", false, "upper case"},
      {IsCanonicalUUID, "0f8fad5bd9cb469fa16570867728950e", false, "no hyphens"},
      {IsCanonicalUUID, "0f8fad5b-d9cb-469f-a165-70867728950e ", false, "trailing blank"},
      {IsManifestID, "item_1-A", true, "letters, digits, _ and -"},
      {IsManifestID, std::string(64, 'x'), true, "64 characters"},
      {IsManifestID, std::string(65, 'x'), false, "65 characters"},
      {IsManifestID, "", false, "empty"},
      {IsManifestID, "a.b", false, "full stop"},
      {IsConnectionCodeBody, std::string(300, 'x') + "-_", true, "no length limit"},
      {IsConnectionCodeBody, "abc=", false, "padding"},
      {IsSixDigits, "012345", true, "six digits"},
      {IsSixDigits, "12345", false, "five digits"},
      {IsSixDigits, "12345\xD9\xA1", false, "Arabic-Indic digit"},
      {IsNonceHex, std::string(32, 'f'), true, "32 lower-case hex"},
      {IsNonceHex, std::string(32, 'F'), false, "upper-case nonce"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match(c.text), c.want) << c.why << ": " << c.text;
}

TEST(Patterns, ReservedDeviceNames) {
  for (const char* name : {"CON", "con", "Aux.txt", "nul.tar.gz", "COM1", "lpt9.log", "PRN"}) {
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  }
  // Only the part before the first full stop counts: "nul.tar.gz" is reserved through "nul", but
  // "x.CON" is judged by "x" and ".con" by nothing.
  for (const char* name : {"COM0", "COM10", "CONSOLE", "x.CON", "LPT", "icon", ".con"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
