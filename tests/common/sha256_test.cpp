// SHA-256: the standard vectors, the same digest whether streamed in pieces or in one call, and
// a spent digest that refuses to give a second answer.
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrava::common {
namespace {

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    auto hex = Sha256Hex(c.input);
    ASSERT_TRUE(hex.has_value()) << hex.error().Text();
    EXPECT_EQ(*hex, c.hex) << "input \"" << c.input << "\"";
  }
}

TEST(Sha256, StreamedInPiecesEqualsOneCall) {
  const std::string data(100'000, 'k');
  Sha256 streamed;
  for (std::size_t pos = 0; pos < data.size(); pos += 7'777) {
    streamed.Update(std::string_view(data).substr(pos, 7'777));
  }
  auto piecewise = streamed.Finish();
  auto whole = Sha256Of(data);
  ASSERT_TRUE(piecewise.has_value() && whole.has_value());
  EXPECT_EQ(*piecewise, *whole);
}

TEST(Sha256, SpentDigestFailsInsteadOfAnsweringAgain) {
  Sha256 h;
  h.Update("abc");
  ASSERT_TRUE(h.Finish().has_value());
  h.Update("more");
  auto again = h.FinishHex();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "sha256 failed");
}

// A clone answers for the prefix while the original runs on; a clone of a spent digest is spent.
TEST(Sha256, CloneGivesThePrefixWithoutStoppingTheRunningDigest) {
  Sha256 running;
  running.Update("abc");
  Sha256 prefix = running.Clone();
  running.Update("def");
  auto prefixHex = prefix.FinishHex();
  auto fullHex = running.FinishHex();
  ASSERT_TRUE(prefixHex.has_value() && fullHex.has_value());
  EXPECT_EQ(*prefixHex, *Sha256Hex("abc"));
  EXPECT_EQ(*fullHex, *Sha256Hex("abcdef"));

  Sha256 spent;
  ASSERT_TRUE(spent.Finish().has_value());
  EXPECT_FALSE(spent.Clone().Finish().has_value());
}

}  // namespace
}  // namespace kestrava::common
