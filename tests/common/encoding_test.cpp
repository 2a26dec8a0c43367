/*
 * Checks the text encodings against fixed vectors: hex, Base64 in its standard and URL forms, and
 * version 4 UUIDs. Valid input must survive encoding and decoding unchanged, while malformed input
 * must come back as an error result with a known message. The UUID tests first format given bytes,
 * where the exact text is predictable, and then generate fresh values, where only form and
 * uniqueness can be checked.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/random.hpp"

namespace kestrava::common {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> raw{0x00, 0xAB, 0xff, 0x10};
  EXPECT_EQ(HexEncode(raw), "00abff10");
  EXPECT_EQ(HexDecode("00ABff10").value(), raw);
  // Three digits leave half a byte over; "zz" below has an even length but no hex digits.
  EXPECT_EQ(HexDecode("abc").error().Text(), "invalid hex");
  EXPECT_EQ(HexDecode("zz").error().Text(), "invalid hex");
}

struct B64Case {
  std::string raw;
  std::string stdPadded, urlUnpadded;
};

// The inputs of 0 to 3 bytes cover each padding length. The last one, fb ff fe, splits into the
// 6-bit values 62, 63, 63, 62, the two where the alphabets differ.
TEST(Base64, RoundTripsInEveryForm) {
  const std::vector<B64Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    auto raw = bytesOf(c.raw);
    EXPECT_EQ(Base64Encode(raw, Base64Alphabet::kStandard, Base64Padding::kPadded), c.stdPadded);
    EXPECT_EQ(Base64Encode(raw, Base64Alphabet::kURL, Base64Padding::kUnpadded), c.urlUnpadded);
    EXPECT_EQ(Base64StdDecode(c.stdPadded).value(), raw) << c.stdPadded;
    EXPECT_EQ(Base64Decode(c.urlUnpadded, Base64Alphabet::kURL, Base64Padding::kUnpadded).value(),
              raw);
  }
}

// "Zh==" would decode to the same byte as "Zg==" if its spare bits were ignored: g is 100000 and h
// is 100001, and only the top two bits belong to the byte.
TEST(Base64, RefusesWhatAStrictDecoderMust) {
  struct Bad {
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    const char* why;
  };
  const std::vector<Bad> cases = {
      {"Zg", Base64Alphabet::kStandard, Base64Padding::kPadded, "padding missing"},
      {"Zg==", Base64Alphabet::kURL, Base64Padding::kUnpadded, "padding where none is allowed"},
      {"-__-", Base64Alphabet::kStandard, Base64Padding::kPadded, "URL alphabet in standard"},
      {"+//+", Base64Alphabet::kURL, Base64Padding::kUnpadded, "standard alphabet in URL"},
      {"Zh==", Base64Alphabet::kStandard, Base64Padding::kPadded, "non-zero trailing bits"},
      {"Z", Base64Alphabet::kURL, Base64Padding::kUnpadded, "one leftover character"},
      {"Zm 9v", Base64Alphabet::kStandard, Base64Padding::kPadded, "white space"},
      {"Z===", Base64Alphabet::kStandard, Base64Padding::kPadded, "three padding characters"},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.has_value()) << c.why;
    // Only the start of the message is compared, so the reported offset is not fixed by this test.
    EXPECT_TRUE(r.error().Text().starts_with("illegal base64 data at input byte ")) << c.why;
  }
}

// All ones and all zeros show that the bits are both cleared and set: the seventh byte becomes 4f
// or 40, and the ninth bf or 80.
TEST(UUID, VersionAndVariantBitsAreSetOverGivenBytes) {
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xFF);
  EXPECT_EQ(FormatUUIDv4(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(FormatUUIDv4(zero), "00000000-0000-4000-8000-000000000000");
}

TEST(UUID, FreshValuesAreCanonicalAndDistinct) {
  static const std::regex canonical(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUUIDv4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, canonical)) << *id;
    seen.insert(*id);
  }
  // A version 4 UUID has 122 random bits, so a repeat among 200 points to a broken generator and
  // not to chance.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kestrava::common
