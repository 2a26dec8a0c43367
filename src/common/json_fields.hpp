// Strict readers of JSON values, the one set every decoder here uses: an absent key or a null
// leaves the target as it was; a value of another type is refused, and the decoder decides
// what that costs (usually the whole decode) and how it words it. Integers are whole JSON numbers
// within int64, never fractions.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::common {

// What one reader found.
enum class JSONRead {
  kOk,          // read, or absent/null and left alone
  kWrongType,   // another JSON type (for integers: also fractions and exponents)
  kOutOfRange,  // a whole number beyond int64
};

JSONRead ReadJSONString(const boost::json::value& v, std::string& out);
JSONRead ReadJSONInt64(const boost::json::value& v, std::int64_t& out);
JSONRead ReadJSONBool(const boost::json::value& v, bool& out);

// The same readers for decoders that name what they refuse: "<subject> must be a string",
// "... a boolean", "... an integer", or "... a signed 64-bit integer" for a whole number beyond
// int64 (the subject names the field, e.g. `manifest field "sizeBytes"`).
Status ExpectJSONString(const boost::json::value& v, std::string_view subject, std::string& out);
Status ExpectJSONInt64(const boost::json::value& v, std::string_view subject, std::int64_t& out);
Status ExpectJSONBool(const boost::json::value& v, std::string_view subject, bool& out);

// The text as one JSON object, or nothing when it is not valid JSON or not an object.
std::optional<boost::json::object> ParseJSONObject(std::string_view text);

// The readers for a key of an object, true unless the value is refused.
bool ReadStringField(const boost::json::object& o, std::string_view key, std::string& out);
// `present` (when given) is set when the key carried a value.
bool ReadBoolField(const boost::json::object& o, std::string_view key, bool& out,
                   bool* present = nullptr);
bool ReadInt64Field(const boost::json::object& o, std::string_view key, std::int64_t& out);

}  // namespace kestrava::common
