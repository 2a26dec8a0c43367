// The strict JSON readers.
#include "common/json_fields.hpp"

#include <limits>

namespace kestrava::common {

namespace json = boost::json;

// Reads JSON values in three layers that share one set of type checks. The ReadJSON functions test
// the type and write the target only when it fits; the Expect functions turn a refusal into an
// error that names the subject; the Field functions look up a key first and reduce the outcome to
// true or false. Null counts as success in each layer, so a caller sees its earlier value kept.
JSONRead ReadJSONString(const json::value& v, std::string& out) {
  if (v.is_null()) return JSONRead::kOk;
  if (!v.is_string()) return JSONRead::kWrongType;
  out.assign(v.get_string().data(), v.get_string().size());
  return JSONRead::kOk;
}

JSONRead ReadJSONInt64(const json::value& v, std::int64_t& out) {
  if (v.is_null()) return JSONRead::kOk;
  if (v.is_int64()) {
    out = v.get_int64();
    return JSONRead::kOk;
  }
  // The parser keeps non-negative numbers as int64 while they fit; a uint64 is beyond that
  // unless a value was built in code.
  if (v.is_uint64()) {
    // Compared as unsigned before the cast: 9223372036854775807 passes, and one more is reported
    // as out of range instead of turning negative.
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return JSONRead::kOutOfRange;
    }
    out = static_cast<std::int64_t>(v.get_uint64());
    return JSONRead::kOk;
  }
  // Doubles end here, so 1.0 is refused just as 1.5 is.
  return JSONRead::kWrongType;
}

JSONRead ReadJSONBool(const json::value& v, bool& out) {
  if (v.is_null()) return JSONRead::kOk;
  if (!v.is_bool()) return JSONRead::kWrongType;
  out = v.get_bool();
  return JSONRead::kOk;
}

namespace {
Status refused(std::string_view subject, std::string_view want) {
  return Fail(std::string(subject) + " must be " + std::string(want));
}
}  // namespace

Status ExpectJSONString(const json::value& v, std::string_view subject, std::string& out) {
  if (ReadJSONString(v, out) != JSONRead::kOk) return refused(subject, "a string");
  return Ok();
}

Status ExpectJSONInt64(const json::value& v, std::string_view subject, std::int64_t& out) {
  switch (ReadJSONInt64(v, out)) {
    case JSONRead::kOk: return Ok();
    case JSONRead::kOutOfRange: return refused(subject, "a signed 64-bit integer");
    case JSONRead::kWrongType: break;
  }
  return refused(subject, "an integer");
}

Status ExpectJSONBool(const json::value& v, std::string_view subject, bool& out) {
  if (ReadJSONBool(v, out) != JSONRead::kOk) return refused(subject, "a boolean");
  return Ok();
}

std::optional<json::object> ParseJSONObject(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  // This parse overload reports malformed text through ec instead of throwing; valid JSON such as
  // [1] is turned away by the object test.
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

bool ReadStringField(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  return v == nullptr || ReadJSONString(*v, out) == JSONRead::kOk;
}

bool ReadBoolField(const json::object& o, std::string_view key, bool& out, bool* present) {
  const json::value* v = o.if_contains(key);
  // Null has to leave here, since ReadJSONBool would accept it and present would then be set
  // without a value.
  if (v == nullptr || v->is_null()) return true;
  if (ReadJSONBool(*v, out) != JSONRead::kOk) return false;
  // Only ever set, never cleared, so the caller must start it at false.
  if (present != nullptr) *present = true;
  return true;
}

bool ReadInt64Field(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  return v == nullptr || ReadJSONInt64(*v, out) == JSONRead::kOk;
}

}  // namespace kestrava::common
