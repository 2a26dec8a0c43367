/*
 * Parses text into a JSON object and copies optional typed fields out of it. Malformed text is
 * reported through an error code, not an exception, and ends as an empty optional. Each reader
 * writes its output only after the type check passes, so a true result alone does not show that
 * the key was there.
 */
#include "quicktransfer/wire/json_fields.hpp"

#include <limits>

namespace kestrava::quicktransfer {

namespace json = boost::json;

std::optional<json::object> ParseJSONObject(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

bool ReadStringField(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool ReadBoolField(const json::object& o, std::string_view key, bool& out, bool* present) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  // Left alone for an absent or null key, so the caller must start it at false.
  if (present != nullptr) *present = true;
  return true;
}

bool ReadInt64Field(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return true;
  if (v->is_int64()) {
    out = v->get_int64();
    return true;
  }
  // 9223372036854775807 held as unsigned is converted; one more would not fit and falls through to
  // false.
  if (v->is_uint64() &&
      v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v->get_uint64());
    return true;
  }
  return false;
}

}  // namespace kestrava::quicktransfer
