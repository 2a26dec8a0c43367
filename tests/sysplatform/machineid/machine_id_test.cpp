// The protected machine identifier's form and the UUID grouping of a platform answer.
#include "sysplatform/machineid/machine_id.hpp"

#include <gtest/gtest.h>

#include "sysplatform/machineid/host_name.hpp"

namespace kestrava::sysplatform::machineid {
namespace {

// Checks the steps that turn a machine's own id into a protected one: keyedMachineDigest hashes
// the id under an application id, and formatUUIDFromHex groups the leading digits as a UUID. Both
// run on fixed input with known results. ProtectedID and HostName answer for the machine running
// the test, so only form, repeatability and success are checked there, and the ProtectedID test is
// skipped where no id can be read.
bool isLowerUUIDShape(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These four positions split the 32 digits into groups of 8, 4, 4, 4 and 12.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(FormatUUIDFromHex, Cases) {
  struct Row {
    std::string in, want, why;
  };
  const std::string hex64 = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  // The 64-digit row is as long as a digest from keyedMachineDigest. Its first 16 digits, in upper
  // case, become 01234567-89ab-cdef, the next 16 fill the last two groups, and the second half is
  // left out.
  for (const Row& row : {
           Row{hex64, "01234567-89ab-cdef-0123-456789abcdef", "64 digits: first 32, lower case"},
           Row{"  " + hex64.substr(0, 32) + "\n", "01234567-89ab-cdef-0123-456789abcdef",
               "trimmed, exactly 32"},
       }) {
    auto got = formatUUIDFromHex(row.in);
    ASSERT_TRUE(got.has_value()) << row.why;
    EXPECT_EQ(*got, row.want) << row.why;
  }
  // Short input is refused, never padded. The last row is 22 characters long but reports 20,
  // because the blanks go before the count.
  for (const Row& row : {
           Row{std::string(31, 'a'), "unexpected protected machine id length: 31", "31 digits"},
           Row{"", "unexpected protected machine id length: 0", "empty"},
           Row{" " + std::string(20, 'b') + " ", "unexpected protected machine id length: 20",
               "length counted after trimming"},
       }) {
    auto got = formatUUIDFromHex(row.in);
    ASSERT_FALSE(got.has_value()) << row.why;
    EXPECT_EQ(got.error().Text(), row.want) << row.why;
  }
}

TEST(KeyedMachineDigest, DependsOnBothInputsAndHidesTheId) {
  auto a = keyedMachineDigest("machine-1", "com.kestrava.desktop");
  auto b = keyedMachineDigest("machine-1", "com.other.app");
  auto c = keyedMachineDigest("machine-2", "com.kestrava.desktop");
  ASSERT_TRUE(a && b && c);
  // SHA-256 gives 32 bytes, hence 64 hex digits, twice what formatUUIDFromHex uses.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
  // The digest holds no random part; a salt made anew for each call would give the machine a new
  // id each time.
  EXPECT_EQ(*a, *keyedMachineDigest("machine-1", "com.kestrava.desktop"));
  // HMAC-SHA256 with the application id as key (RFC 4231 test case 2 shape).
  EXPECT_EQ(*keyedMachineDigest("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ProtectedID, StableLowerCaseUUIDShape) {
  auto first = ProtectedID("com.kestrava.desktop");
  if (!first) GTEST_SKIP() << "this machine has no machine id: " << first.error().Text();
  EXPECT_TRUE(isLowerUUIDShape(*first)) << *first;
  EXPECT_EQ(*ProtectedID("com.kestrava.desktop"), *first);
  EXPECT_NE(*ProtectedID("com.kestrava.other"), *first);
}

TEST(HostName, AnsweredWithoutError) {
  auto name = HostName();
  ASSERT_TRUE(name.has_value()) << name.error().Text();
}

}  // namespace
}  // namespace kestrava::sysplatform::machineid
