// Envelope constructors and the JSON codec.
#include "kbp/envelope.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>

#include "common/clock.hpp"
#include "common/json_fields.hpp"
#include "kbp/catalogue.hpp"

namespace kestrava::kbp {
namespace json = boost::json;
namespace {

using common::Fail;
using common::Result;

// A payload containing NaN or an infinity has no JSON form; refuse it rather than send
// something a peer cannot parse.
bool encodable(const json::value& v) {
  // Only a double can be refused directly; arrays and objects are searched recursively, so one
  // infinity deep inside rejects the whole payload. Integers, strings, booleans and null pass.
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array()) {
        if (!encodable(e)) return false;
      }
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (!encodable(kv.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

Result<std::string> encodePayload(const json::value& payload) {
  // The check must run before serialize, because its result is later written into the message as
  // it stands.
  if (!encodable(payload)) return Fail("payload cannot be encoded: non-finite number");
  return json::serialize(payload);
}

// Raw value extraction. Decode keeps the payload (and an error's data) byte for byte as the peer
// sent it, since re-serialising would round numbers. These scanners run only on text the JSON
// parser has already accepted, so they need not diagnose anything; they still stay in bounds.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

std::size_t skipString(std::string_view s, std::size_t i) {
  // i starts on the opening quote. A backslash skips the character after it, so an escaped quote
  // does not end the string: the six characters "a\"b" give 6, the index just past the closing
  // quote.
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') ++i;
  }
  // A backslash at the very end can push i beyond the text, so the result is clamped to the size.
  return i < s.size() ? i + 1 : s.size();
}

// Returns the index just past the value starting at i. Strings and containers end at their own
// closing mark; numbers, true, false and null run to the next comma, bracket or space.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, which is enough because the parser has already
    // checked that they pair up.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      // Strings are skipped whole so brackets inside them are not counted: in {"a":"}"} the quoted
      // brace is passed over and the result is 9, not 7.
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

// Whether a quoted key (escapes and all) names `key`.
bool keyIs(std::string_view quoted, std::string_view key) {
  if (quoted.size() < 2) return false;
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  json::error_code ec;
  const json::value v = json::parse(quoted, ec);
  return !ec && v.is_string() && v.get_string() == key;
}

// The source text of the last member `key` of the object starting at `object`; like the parser,
// a repeated key's last value wins.
std::optional<std::string_view> rawMember(std::string_view object, std::string_view key) {
  // The result is a view into the caller's text, so it must be copied if it has to outlive that
  // text.
  std::optional<std::string_view> found;
  std::size_t i = skipSpace(object, 0);
  if (i >= object.size() || object[i] != '{') return found;
  i = skipSpace(object, i + 1);
  while (i < object.size() && object[i] == '"') {
    const std::size_t keyEnd = skipString(object, i);
    const std::string_view quoted = object.substr(i, keyEnd - i);
    i = skipSpace(object, keyEnd);
    if (i >= object.size() || object[i] != ':') break;
    const std::size_t start = skipSpace(object, i + 1);
    const std::size_t end = skipValue(object, start);
    // The scan goes on after a match, letting a later duplicate overwrite this one. Nested members
    // are never compared, since skipValue steps over the whole value.
    if (keyIs(quoted, key)) found = object.substr(start, end - start);
    i = skipSpace(object, end);
    if (i >= object.size() || object[i] != ',') break;
    i = skipSpace(object, i + 1);
  }
  return found;
}

std::int64_t nowMilli() { return common::RealClock()->NowMilli(); }

// Serialising adds the surrounding quotes and the escapes, so callers append no quotes themselves.
void appendString(std::string& out, std::string_view s) { out += json::serialize(json::string_view(s)); }

std::string fieldSubject(std::string_view field) {
  return "envelope field \"" + std::string(field) + "\"";
}

common::Error fieldError(std::string_view field, std::string_view want) {
  return common::Error(fieldSubject(field) + " must be " + std::string(want));
}

// The shared strict readers, worded for the envelope. A JSON null leaves the field at its zero
// value, as if the key were absent.
common::Status readInt(const json::value& v, std::string_view field, std::int64_t& out) {
  return common::ExpectJSONInt64(v, fieldSubject(field), out);
}

common::Status readString(const json::value& v, std::string_view field, std::string& out) {
  return common::ExpectJSONString(v, fieldSubject(field), out);
}

common::Status readError(const json::value& v, std::optional<RPCError>& out) {
  // A null error counts as no error at all, while any other non-object is refused.
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(fieldError("error", "an object"));
  RPCError e;
  const auto& obj = v.get_object();
  // Other members are ignored here; Decode fills in data afterwards from the source text.
  for (const auto& kv : obj) {
    if (kv.key() == "code") {
      if (auto st = readString(kv.value(), "error.code", e.Code); !st) return st;
    } else if (kv.key() == "message") {
      if (auto st = readString(kv.value(), "error.message", e.Message); !st) return st;
    }
  }
  // Assigned only once both fields have been read, so a failure leaves out untouched.
  out = std::move(e);
  return {};
}

}  // namespace

std::string RPCError::Text() const { return Code + ": " + Message; }

common::Error RPCError::ToError() const { return common::Error::RPC(Code, Message); }

RPCError NewRPCError(std::string code, std::string message) {
  return RPCError{std::move(code), std::move(message), {}};
}

Envelope NewRequest(std::string id, std::string type) {
  // Responses are built on this too, so OK, Error and Payload stay unset here for the other
  // constructors to fill.
  Envelope e;
  e.V = kVersion;
  e.ID = std::move(id);
  e.Type = std::move(type);
  e.TS = nowMilli();
  return e;
}

Result<Envelope> NewRequest(std::string id, std::string type, const json::value& payload) {
  // The payload is encoded first, so a failure returns before any envelope is built.
  auto raw = encodePayload(payload);
  if (!raw) return Fail(raw.error());
  Envelope e = NewRequest(std::move(id), std::move(type));
  e.Payload = std::move(*raw);
  return e;
}

Envelope NewOKResponse(std::string id) {
  Envelope e = NewRequest(std::move(id), std::string(type::kResponse));
  e.OK = true;
  return e;
}

Result<Envelope> NewOKResponse(std::string id, const json::value& payload) {
  auto raw = encodePayload(payload);
  if (!raw) return Fail(raw.error());
  Envelope e = NewOKResponse(std::move(id));
  e.Payload = std::move(*raw);
  return e;
}

Envelope NewErrorResponse(std::string id, std::string code, std::string message) {
  Envelope e = NewRequest(std::move(id), std::string(type::kResponse));
  // Set explicitly, because Encode leaves out "ok" when the optional is empty.
  e.OK = false;
  e.Error = NewRPCError(std::move(code), std::move(message));
  return e;
}

// Strings are escaped, but Payload and the error's Data are copied in verbatim and must already
// hold valid JSON. Version 1, id a, type response, ts 5 and OK true give
// {"v":1,"id":"a","type":"response","ts":5,"ok":true}.
std::string Encode(const Envelope& envelope) {
  std::string out;
  out.reserve(64 + envelope.ID.size() + envelope.Type.size() + envelope.Payload.size());
  out += "{\"v\":";
  out += std::to_string(envelope.V);
  out += ",\"id\":";
  appendString(out, envelope.ID);
  out += ",\"type\":";
  appendString(out, envelope.Type);
  out += ",\"ts\":";
  out += std::to_string(envelope.TS);
  // Empty text means no payload key; a JSON null payload is the text "null" and is still written.
  if (!envelope.Payload.empty()) {
    out += ",\"payload\":";
    out += envelope.Payload;
  }
  if (envelope.OK) out += *envelope.OK ? ",\"ok\":true" : ",\"ok\":false";
  if (envelope.Error) {
    out += ",\"error\":{\"code\":";
    appendString(out, envelope.Error->Code);
    out += ",\"message\":";
    appendString(out, envelope.Error->Message);
    if (!envelope.Error->Data.empty()) {
      out += ",\"data\":";
      out += envelope.Error->Data;
    }
    out += '}';
  }
  out += '}';
  return out;
}

Result<Envelope> Decode(std::string_view bytes) {
  json::error_code ec;
  // With an error code passed in, malformed text is reported through ec instead of an exception.
  const json::value root = json::parse(bytes, ec);
  if (ec) return Fail(ec.message());
  if (!root.is_object()) return Fail("envelope must be a JSON object");
  const json::object& obj = root.get_object();
  // Only presence is tested, so a null value gets past this and leaves its field at the default.
  for (const char* k : {"v", "id", "type"}) {
    if (!obj.contains(k)) return Fail(std::string("missing ") + k);
  }

  Envelope e;
  for (const auto& kv : obj) {
    const std::string_view k = kv.key();
    const json::value& v = kv.value();
    // A fresh status for each member: a key matched by no branch keeps it at success and is
    // ignored.
    common::Status st;
    if (k == "v") {
      st = readInt(v, k, e.V);
    } else if (k == "id") {
      st = readString(v, k, e.ID);
    } else if (k == "type") {
      st = readString(v, k, e.Type);
    } else if (k == "ts") {
      st = readInt(v, k, e.TS);
    } else if (k == "ok") {
      if (v.is_bool()) {
        e.OK = v.get_bool();
      } else if (!v.is_null()) {
        st = Fail(fieldError(k, "a boolean"));
      }
    } else if (k == "error") {
      st = readError(v, e.Error);
    }
    if (!st) return Fail(st.error());
  }
  // Taken from the source bytes, not from the parsed tree. An absent payload stays empty, whereas
  // an explicit null becomes "null", and Encode keeps that difference.
  if (obj.contains("payload")) e.Payload = std::string(rawMember(bytes, "payload").value_or("null"));
  // Error is set only if the key was present and held an object, so the lookup below finds it.
  if (e.Error) {
    const auto* err = obj.if_contains("error");
    if (err->is_object() && err->get_object().contains("data")) {
      // Two steps keep the search at the right level: first the error object's own text, then data
      // within it, so a data member elsewhere in the envelope is not picked up.
      const auto raw = rawMember(bytes, "error");
      e.Error->Data = std::string(raw ? rawMember(*raw, "data").value_or("null") : "null");
    }
  }
  return e;
}

std::optional<RPCError> AsRPCError(const common::Error& err) {
  const common::RPCCode* rpc = err.FindRPC();
  if (rpc == nullptr) return std::nullopt;
  return NewRPCError(rpc->code, rpc->message);
}

RPCError ToRPCError(const common::Error& err) {
  // An error that carries an RPC code keeps its code and message; any other becomes INTERNAL_ERROR
  // with its full text as the message.
  if (auto rpc = AsRPCError(err)) return *rpc;
  return NewRPCError(std::string(code::kInternalError), err.Text());
}

}  // namespace kestrava::kbp
