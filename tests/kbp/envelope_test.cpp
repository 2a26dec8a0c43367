// The control envelope: constructors, the exact wire form, decoding rules and the error object.
#include "kbp/envelope.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <string>
#include <vector>

#include "kbp/catalogue.hpp"

namespace kestrava::kbp {
namespace {

namespace json = boost::json;

// The constructor stamps the current time, so the test checks the stamp roughly and then replaces
// it with a fixed number. Without that the exact text could not be compared.
TEST(Envelope, RequestWireForm) {
  auto env = NewRequest("req-1", std::string(type::kTransferStatus),
                        json::object{{"transferId", "t"}, {"manifestSha256", "m"}});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->V, 1);
  // The bound also pins the unit: the current time in seconds has ten digits and would fail, while
  // in milliseconds it has thirteen.
  EXPECT_GT(env->TS, 1'600'000'000'000);
  env->TS = 5;
  // Compared as text, so the order of the keys is part of what is checked: v, id, type, ts,
  // payload.
  EXPECT_EQ(Encode(*env),
            R"({"v":1,"id":"req-1","type":"transfer.status","ts":5,)"
            R"("payload":{"transferId":"t","manifestSha256":"m"}})");

  // Without a payload there is nothing that can fail to encode, so this form returns the envelope
  // itself instead of a result to be tested. On the wire the payload key is then left out, not
  // written as null.
  Envelope bare = NewRequest("req-2", std::string(type::kDeviceHello));
  bare.TS = 6;
  EXPECT_EQ(Encode(bare), R"({"v":1,"id":"req-2","type":"device.hello","ts":6})");
}

// A response reuses the id of its request, which is how the peer matches the two. In the wire form
// ok comes after the payload, and no error key appears on success.
TEST(Envelope, SuccessResponseWithoutPayloadHasOnlyOk) {
  Envelope env = NewOKResponse("abc");
  env.TS = 7;
  EXPECT_EQ(Encode(env), R"({"v":1,"id":"abc","type":"response","ts":7,"ok":true})");

  auto withPayload = NewOKResponse("abc", json::object{{"state", "CANCELLED"}});
  ASSERT_TRUE(withPayload);
  withPayload->TS = 8;
  EXPECT_EQ(Encode(*withPayload),
            R"({"v":1,"id":"abc","type":"response","ts":8,"payload":{"state":"CANCELLED"},"ok":true})");
}

// The empty id is written as an empty string instead of being dropped, since decoding refuses an
// envelope that has no id. An error without extra data has no data key either.
TEST(Envelope, FailureResponseHasOkFalseAndNoPayload) {
  Envelope env = NewErrorResponse("", std::string(code::kInvalidEnvelope),
                                  std::string(msg::kMalformedEnvelope));
  env.TS = 9;
  EXPECT_EQ(Encode(env),
            R"({"v":1,"id":"","type":"response","ts":9,"ok":false,)"
            R"("error":{"code":"INVALID_ENVELOPE","message":"malformed envelope"}})");
}

// JSON has no form for infinity or NaN, so the constructors refuse such a payload. This is decided
// when the envelope is built, because Encode returns a plain string and has no way to report a
// failure.
TEST(Envelope, PayloadThatCannotBeWrittenIsRefused) {
  // The bad number sits in an array inside an object, so a check of the outermost value alone
  // would miss it.
  const json::value bad = json::object{{"x", json::array{1.0, std::numeric_limits<double>::infinity()}}};
  auto req = NewRequest("i", "t", bad);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().Text(), "payload cannot be encoded: non-finite number");
  // The same rule on the response side, this time with the bad number as the whole payload.
  auto ok = NewOKResponse("i", json::value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(ok);
}

TEST(Envelope, EncodeEscapesTextsAndDecodeRestoresThem) {
  // The id mixes a quote, a backslash, a newline, a control byte and a letter outside ASCII. The
  // first four have to be escaped inside a JSON string, and comparing whole envelopes shows that
  // none was lost or doubled.
  Envelope env = NewErrorResponse("q\"\\\n\x01é", "C", "line\nbreak \"quoted\"");
  const std::string wire = Encode(env);
  auto back = Decode(wire);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, env);
}

// Keys may come in any order, an unknown key is skipped together with its nested value, and a
// negative ts is accepted as it stands.
TEST(Envelope, DecodeAcceptsAndKeepsFields) {
  auto env = Decode(
      R"({"type":"file.offer","extra":{"nested":[1,2]},"id":"x1","v":1,)"
      R"("payload": { "kind" : "file", "sizeBytes": 3 } ,"ts":-12})");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->V, 1);
  EXPECT_EQ(env->ID, "x1");
  EXPECT_EQ(env->Type, "file.offer");
  EXPECT_EQ(env->TS, -12);
  // The payload is kept as text, not as a parsed value: the spaces within the braces survive,
  // while those around the value are dropped.
  EXPECT_EQ(env->Payload, R"({ "kind" : "file", "sizeBytes": 3 })");
  // An absent ok stays distinct from false, so a request cannot be taken for a failed response.
  EXPECT_FALSE(env->OK.has_value());
  EXPECT_FALSE(env->Error.has_value());
}

// Decoding checks the form of v and not its meaning, so version 2 passes and the caller has to
// compare it. A missing ts reads as 0.
TEST(Envelope, DecodeWithoutTsAndWithOtherVersions) {
  struct Case {
    const char* json;
    std::int64_t v;
    const char* why;
  };
  // A null v counts as present with the value 0, unlike a missing v, which is refused in the next
  // test.
  const std::vector<Case> cases = {
      {R"({"v":1,"id":"a","type":"t"})", 1, "no ts"},
      {R"({"v":2,"id":"a","type":"t"})", 2, "version is the receiver's to judge"},
      {R"({"v":null,"id":"a","type":"t"})", 0, "null counts as unset"},
      {R"({"v":-0,"id":"a","type":"t"})", 0, "negative zero is an integer"},
  };
  for (const auto& c : cases) {
    auto env = Decode(c.json);
    ASSERT_TRUE(env) << c.why << ": " << env.error().Text();
    EXPECT_EQ(env->V, c.v) << c.why;
    EXPECT_EQ(env->TS, 0) << c.why;
  }
}

// Compares the exact error texts, and with them the order of the checks: v before id before type.
// An object with only a type is therefore reported as missing v, though id is absent too.
TEST(Envelope, DecodeRefusals) {
  struct Case {
    std::string json;
    std::string want;
    const char* why;
  };
  // Some cases sit right on a border. 1.0 equals 1 but is written as a fraction, so it is refused.
  // 9223372036854775808 is one more than the largest signed 64-bit value. The byte 0xFF cannot
  // occur in valid UTF-8, and it is built with an ordinary literal because a raw one would keep
  // the escape as characters.
  const std::vector<Case> cases = {
      {R"({"id":"a","type":"t"})", "missing v", "no v"},
      {R"({"v":1,"type":"t"})", "missing id", "no id"},
      {R"({"v":1,"id":"a"})", "missing type", "only v and id"},
      {R"({})", "missing v", "empty object: v is checked first"},
      {R"({"type":"t"})", "missing v", "v before id"},
      {R"({"v":1,"ID":"a","type":"t"})", "missing id", "keys are case-sensitive"},
      {R"({"v":"1","id":"a","type":"t"})", R"(envelope field "v" must be an integer)", "v as text"},
      {R"({"v":1.0,"id":"a","type":"t"})", R"(envelope field "v" must be an integer)", "v as a fraction"},
      {R"({"v":9223372036854775808,"id":"a","type":"t"})",
       R"(envelope field "v" must be a signed 64-bit integer)", "v beyond 64 signed bits"},
      {R"({"v":1,"id":7,"type":"t"})", R"(envelope field "id" must be a string)", "id as number"},
      {R"({"v":1,"id":"a","type":["t"]})", R"(envelope field "type" must be a string)", "type as array"},
      {R"({"v":1,"id":"a","type":"t","ts":"now"})", R"(envelope field "ts" must be an integer)", "ts as text"},
      {R"({"v":1,"id":"a","type":"t","ok":1})", R"(envelope field "ok" must be a boolean)", "ok as number"},
      {R"({"v":1,"id":"a","type":"t","error":"x"})", R"(envelope field "error" must be an object)", "error as text"},
      {R"({"v":1,"id":"a","type":"t","error":{"code":1}})", R"(envelope field "error.code" must be a string)",
       "error code as number"},
      {R"([1,2])", "envelope must be a JSON object", "array"},
      {R"("text")", "envelope must be a JSON object", "string"},
      {R"({"v":1,"id":"a","type":"t")", "incomplete JSON", "unterminated object"},
      {R"({"v":1,"id":"a","type":"t"} {})", "extra data", "two values"},
      {"", "incomplete JSON", "no bytes"},
      {"{\"v\":1,\"id\":\"\xff\",\"type\":\"t\"}", "syntax error", "invalid UTF-8 in a string"},
  };
  for (const auto& c : cases) {
    auto env = Decode(c.json);
    ASSERT_FALSE(env) << c.why;
    EXPECT_EQ(env.error().Text(), c.want) << c.why;
  }
}

// The input has the message before the code and an unknown key x inside the error. Encoding again
// writes code, message, data in a fixed order and without x, so a decoded envelope is not promised
// to give back the same bytes.
TEST(Envelope, DecodeKeepsTheErrorObjectAndItsData) {
  auto env = Decode(
      R"({"v":1,"id":"r","type":"response","ts":1,"ok":false,)"
      R"("error":{"message":"device.hello required","code":"UNAUTHORIZED","data":{"a":[true]},"x":1}})");
  ASSERT_TRUE(env) << env.error().Text();
  ASSERT_TRUE(env->OK.has_value());
  EXPECT_FALSE(*env->OK);
  ASSERT_TRUE(env->Error.has_value());
  EXPECT_EQ(env->Error->Code, "UNAUTHORIZED");
  EXPECT_EQ(env->Error->Message, "device.hello required");
  // Like the payload, the error's data is held as the peer's JSON text.
  EXPECT_EQ(env->Error->Data, R"({"a":[true]})");
  EXPECT_EQ(Encode(*env),
            R"({"v":1,"id":"r","type":"response","ts":1,"ok":false,"error":{"code":"UNAUTHORIZED",)"
            R"("message":"device.hello required","data":{"a":[true]}}})");
}

// The payload must be cut out of the input, not parsed and written again, as that would round long
// numbers and change forms such as -0.0e+5. The cases aim at what could mislead such a cut.
TEST(Envelope, PayloadKeepsThePeersExactBytes) {
  struct Case {
    std::string json;
    std::string payload;
    const char* why;
  };
  const std::vector<Case> cases = {
      {R"({"v":1,"id":"a","type":"t","payload":1.10000000000000000000001})", "1.10000000000000000000001",
       "numbers are not rounded"},
      {R"({"v":1,"id":"a","type":"t","payload":"}\"{[","x":1})", R"("}\"{[")", "brackets inside strings"},
      {R"({"payload":[1,{"payload":2}],"v":1,"id":"a","type":"t"})", R"([1,{"payload":2}])",
       "a nested key of the same name is not the payload"},
      {R"({"v":1,"id":"a","type":"t","payload":1,"payload":{"b":[]}})", R"({"b":[]})",
       "the last of repeated keys, as the parser"},
      {R"({"v":1,"id":"a","type":"t","pay\u006coad":true})", "true", "escaped key"},
      {"{\"v\":1,\"id\":\"a\",\"type\":\"t\",\"payload\"\n:\t-0.0e+5 }", "-0.0e+5", "spacing around the value"},
  };
  for (const auto& c : cases) {
    auto env = Decode(c.json);
    ASSERT_TRUE(env) << c.why << ": " << env.error().Text();
    EXPECT_EQ(env->Payload, c.payload) << c.why;
    // Unknown and repeated keys are gone after the first decoding, so the second pass compares
    // envelopes and not wire texts.
    auto again = Decode(Encode(*env));
    ASSERT_TRUE(again) << c.why;
    EXPECT_EQ(*again, *env) << c.why;
  }
}

// The repeated key is not refused; the later value replaces the earlier one, as it does for the
// payload above.
TEST(Envelope, LastDuplicateKeyWins) {
  auto env = Decode(R"({"v":1,"id":"first","type":"t","id":"second"})");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->ID, "second");
}

TEST(Envelope, NullPayloadIsKeptAsPresent) {
  // A payload key with null is still a payload; only an absent key means "none".
  auto env = Decode(R"({"v":1,"id":"a","type":"file.offer","payload":null})");
  ASSERT_TRUE(env);
  // The field holds the four characters of the JSON text, which is what tells a null payload from
  // none at all.
  EXPECT_EQ(env->Payload, "null");
}

TEST(RPCErrorForm, TextIsCodeColonMessage) {
  const RPCError e = NewRPCError("UNAUTHORIZED", "device.hello required");
  EXPECT_EQ(e.Text(), "UNAUTHORIZED: device.hello required");
  EXPECT_EQ(e.ToError().Text(), "UNAUTHORIZED: device.hello required");
}

// An RPC error can travel as a common error, be wrapped with context on the way and still be
// recovered with its own code and message.
TEST(RPCErrorForm, ConversionToAndFromErrors) {
  const common::Error wrapped =
      NewRPCError("RATE_LIMITED", "Too many temporary sessions").ToError().Wrap("issue invitation");
  EXPECT_EQ(wrapped.Text(), "issue invitation: RATE_LIMITED: Too many temporary sessions");
  // The added context, "issue invitation", shows in the wrapped text but not in what comes back,
  // so it does not reach the peer through this conversion.
  auto back = AsRPCError(wrapped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, NewRPCError("RATE_LIMITED", "Too many temporary sessions"));
  EXPECT_EQ(ToRPCError(wrapped), *back);

  // An error that carries no RPC error inside gives nothing from AsRPCError, whereas ToRPCError
  // always has an answer: it falls back to INTERNAL_ERROR with the error's text as the message.
  const common::Error plain("disk full");
  EXPECT_FALSE(AsRPCError(plain).has_value());
  EXPECT_EQ(ToRPCError(plain), NewRPCError("INTERNAL_ERROR", "disk full"));
}

TEST(Catalogue, RequestTypes) {
  for (auto t : {type::kDeviceHello, type::kFileOffer, type::kTransferStatus, type::kTransferStart,
                 type::kTransferCancel}) {
    EXPECT_TRUE(type::IsCatalogued(t)) << t;
  }
  // The match is exact and case-sensitive. "response" is a valid envelope type but not a request,
  // so it is not in the catalogue.
  for (std::string_view t : {"response", "device.Hello", "", "transfer.pause"}) {
    EXPECT_FALSE(type::IsCatalogued(t)) << t;
  }
}

}  // namespace
}  // namespace kestrava::kbp
