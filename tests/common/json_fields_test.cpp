// The strict field readers every decoder shares: what leaves a value alone, what is read, and
// what fails the whole decode.
#include "common/json_fields.hpp"

#include <gtest/gtest.h>

namespace kestrava::common {
namespace {

TEST(JSONFields, Int64Field) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t want;  // 7 is the value before reading
  };
  // The largest signed 64-bit number is read and the next one up is refused. 1.0 is refused like
  // 1.5: a number written with a fraction is no integer, even when its value is whole.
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
    // Every row is a well-formed object, so a refusal below comes from the field reader and not
    // from the parser.
    ASSERT_TRUE(o.has_value()) << c.json;
    // No row holds 7 as its input, so a 7 afterwards shows the reader wrote nothing, whether it
    // skipped the field or refused it.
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
  // Set back so that the null and the absent field can both be seen to leave the text alone.
  s = "before";
  EXPECT_TRUE(ReadStringField(*o, "nullS", s));
  EXPECT_TRUE(ReadStringField(*o, "absent", s));
  EXPECT_EQ(s, "before");
  EXPECT_FALSE(ReadStringField(*o, "wrongS", s));

  bool b = false;
  // An absent field and a read one both return true; only this flag tells them apart. The last
  // call shows it may be left out.
  bool present = false;
  EXPECT_TRUE(ReadBoolField(*o, "absent", b, &present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(ReadBoolField(*o, "b", b, &present));
  EXPECT_TRUE(b);
  EXPECT_TRUE(present);
  EXPECT_FALSE(ReadBoolField(*o, "wrongB", b));
}

// The wording decoders share for a refused value: the subject names the field.
TEST(JSONFields, ExpectedTypesNameWhatIsRefused) {
  struct Case {
    const char* value;
    const char* intError;  // "" when read
    const char* stringError;
    const char* boolError;
  };
  // Null passes all three readers. 9223372036854775808 is still an integer, so its message speaks
  // of the range, while 1e3 parses as a floating-point number and is refused although it equals
  // 1000.
  const Case cases[] = {
      {"null", "", "", ""},
      {"12", "", "f must be a string", "f must be a boolean"},
      {"9223372036854775808", "f must be a signed 64-bit integer", "f must be a string",
       "f must be a boolean"},
      {"1e3", "f must be an integer", "f must be a string", "f must be a boolean"},
      {"\"x\"", "f must be an integer", "", "f must be a boolean"},
      {"false", "f must be an integer", "f must be a string", ""},
  };
  for (const auto& c : cases) {
    const boost::json::value v = boost::json::parse(c.value);
    std::int64_t n = 0;
    std::string s;
    bool b = false;
    const auto text = [](const Status& st) { return st ? std::string() : st.error().Text(); };
    EXPECT_EQ(text(ExpectJSONInt64(v, "f", n)), c.intError) << c.value;
    EXPECT_EQ(text(ExpectJSONString(v, "f", s)), c.stringError) << c.value;
    EXPECT_EQ(text(ExpectJSONBool(v, "f", b)), c.boolError) << c.value;
  }
}

// Well-formed JSON of another kind fails like broken text, and so does anything after the first
// object; blanks around it are accepted.
TEST(JSONFields, OnlyObjectsParse) {
  for (const char* text : {"", "[]", "1", "\"x\"", "{", "{} {}"}) {
    EXPECT_FALSE(ParseJSONObject(text).has_value()) << text;
  }
  EXPECT_TRUE(ParseJSONObject(" {\"a\":1} ").has_value());
}

}  // namespace
}  // namespace kestrava::common
