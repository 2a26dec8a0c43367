// The strict field readers every decoder shares: what leaves a value alone, what is read, and
// what fails the whole decode.
#include "quicktransfer/wire/json_fields.hpp"

#include <gtest/gtest.h>

namespace kestrava::quicktransfer {
namespace {

// Parses small JSON objects and reads single fields out of them through an in/out argument. A
// reader returns false for a member of the wrong type, while an absent or null member returns true
// and leaves the caller's value alone, so the tests set a known value before reading.
TEST(JSONFields, Int64Field) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t want;  // 7 is the value before reading
  };
  const Case cases[] = {
      {R"({})", true, 7},
      {R"({"n":null})", true, 7},
      {R"({"n":0})", true, 0},
      {R"({"n":-5})", true, -5},
      {R"({"n":9223372036854775807})", true, 9223372036854775807},
      {R"({"n":9223372036854775808})", false, 7},
      {R"({"n":1.0})", false, 7},
      {R"({"n":1.5})", false, 7},
      {R"({"n":"1"})", false, 7},
      {R"({"n":true})", false, 7},
  };
  for (const auto& c : cases) {
    auto o = ParseJSONObject(c.json);
    ASSERT_TRUE(o.has_value()) << c.json;
    // Set anew for each case, so a final 7 shows that a skipped or refused read wrote nothing.
    std::int64_t n = 7;
    EXPECT_EQ(ReadInt64Field(*o, "n", n), c.ok) << c.json;
    EXPECT_EQ(n, c.want) << c.json;
  }
}

TEST(JSONFields, StringAndBoolFields) {
  auto o = ParseJSONObject(R"({"s":"text","b":true,"nullS":null,"wrongS":1,"wrongB":"true"})");
  ASSERT_TRUE(o.has_value());
  std::string s = "before";
  EXPECT_TRUE(ReadStringField(*o, "s", s));
  EXPECT_EQ(s, "text");
  // Reset so that the null and absent reads can be seen to leave the old value in place.
  s = "before";
  EXPECT_TRUE(ReadStringField(*o, "nullS", s));
  EXPECT_TRUE(ReadStringField(*o, "absent", s));
  EXPECT_EQ(s, "before");
  EXPECT_FALSE(ReadStringField(*o, "wrongS", s));

  bool b = false;
  bool present = false;
  EXPECT_TRUE(ReadBoolField(*o, "absent", b, &present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(ReadBoolField(*o, "b", b, &present));
  EXPECT_TRUE(b);
  EXPECT_TRUE(present);
  EXPECT_FALSE(ReadBoolField(*o, "wrongB", b));
}

TEST(JSONFields, OnlyObjectsParse) {
  // The last text holds two whole objects: anything but white space after the first one is
  // refused.
  for (const char* text : {"", "[]", "1", "\"x\"", "{", "{} {}"}) {
    EXPECT_FALSE(ParseJSONObject(text).has_value()) << text;
  }
  EXPECT_TRUE(ParseJSONObject(" {\"a\":1} ").has_value());
}

}  // namespace
}  // namespace kestrava::quicktransfer
