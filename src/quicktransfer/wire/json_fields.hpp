// Strict readers of optional fields of a JSON object, as every decoder here reads them: an absent
// or null key leaves `out` as it was; a value of another type makes the whole decode fail (the
// reader returns false). Integers are whole JSON numbers within int64, never fractions.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::quicktransfer {

// The text as one JSON object, or nothing when it is not valid JSON or not an object.
std::optional<boost::json::object> ParseJSONObject(std::string_view text);

bool ReadStringField(const boost::json::object& o, std::string_view key, std::string& out);
// `present` (when given) is set when the key carried a value.
bool ReadBoolField(const boost::json::object& o, std::string_view key, bool& out,
                   bool* present = nullptr);
bool ReadInt64Field(const boost::json::object& o, std::string_view key, std::int64_t& out);

}  // namespace kestrava::quicktransfer
