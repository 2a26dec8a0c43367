// Connection codes: formatting, parsing in its fixed order of checks, and every refusal message.
#include "quicktransfer/pairing/invitation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"

namespace kestrava::quicktransfer {
namespace {

// Checks FormatInvitation and ParseInvitation against a fixed code, against each other and against
// tables of bad input. A code is a prefix followed by unpadded URL-safe base64 of a JSON object,
// and the helpers build it in those layers: wireJSON writes the object, codeOfJSON encodes it,
// codeOfURL does both with valid credentials. A test can thus spoil one layer and leave the rest
// valid. The refusal tables compare the exact error text, because that text shows which check
// turned the input down.
const std::string kCert(64, 'a');
// Has the 64 lower-case hex characters that the credential check accepts, but differs from kCert,
// so a mix-up of the two fields would show in the round trip.
const std::string kToken = std::string(32, '0') + std::string(32, 'f');

// Encodes the text as it stands without checking that it is JSON, which lets the refusal table
// wrap "hello" or an object with trailing bytes.
std::string codeOfJSON(std::string_view json) {
  return std::string(kConnectionCodePrefix) +
         common::Base64Encode(
             std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
             common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded);
}

std::string wireJSON(std::string_view url, std::string_view cert = kCert,
                     std::string_view token = kToken, std::string_view version = "1") {
  return "{\"v\":" + std::string(version) + ",\"url\":\"" + std::string(url) +
         "\",\"certificateSHA256\":\"" + std::string(cert) + "\",\"invitation\":\"" +
         std::string(token) + "\",\"expiresAtMillis\":1700000120000}";
}

std::string codeOfURL(std::string_view url) { return codeOfJSON(wireJSON(url)); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A code built by an independent encoder (a short Python script) for this wire object.
constexpr std::string_view kKnownCode =
    "kestrava-guest-v1:"
    "eyJ2IjoxLCJ1cmwiOiJ3c3M6Ly8xOTIuMTY4LjEuMjA6NDAxMjMvd3MiLCJjZXJ0aWZpY2F0ZVNIQTI1NiI6ImFiYW"
    "JhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWIiLCJpbnZp"
    "dGF0aW9uIjoiY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZGNkY2RjZG"
    "NkY2RjZCIsImV4cGlyZXNBdE1pbGxpcyI6MTcwMDAwMDEyMDAwMH0";

TEST(FormatInvitation, MatchesAnIndependentEncoderByteForByte) {
  // The wire object carries an expiry time, so the clock is held still; with a running clock the
  // result could not be compared byte for byte.
  common::ManualClock clock(1'700'000'000'000);
  auto code = FormatInvitation("192.168.1.20", 40123, repeat("ab", 32), repeat("cd", 32), clock);
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  EXPECT_EQ(*code, kKnownCode);
}

TEST(FormatInvitation, RoundTripsThroughParse) {
  struct Row {
    std::string host;
    int port;
    std::string url;
  };
  // Ports 1 and 65535 are the two ends of the accepted range; Refusals covers 0 and 65536 just
  // outside it.
  const Row rows[] = {
      {"192.168.1.20", 40123, "wss://192.168.1.20:40123/ws"},
      {"10.0.0.5", 1, "wss://10.0.0.5:1/ws"},
      {"receiver.local", 65535, "wss://receiver.local:65535/ws"},
      // An IPv6 host is written in brackets and comes back without them.
      {"fd00::1", 443, "wss://[fd00::1]:443/ws"},
  };
  for (const Row& r : rows) {
    auto code = FormatInvitation(r.host, r.port, kCert, kToken);
    ASSERT_TRUE(code.has_value()) << r.host << ": " << code.error().Text();
    EXPECT_LE(code->size(), kMaxConnectionCodeBytes);
    auto parsed = ParseInvitation(*code);
    ASSERT_TRUE(parsed.has_value()) << r.host << ": " << parsed.error().Text();
    // Compares all five fields at once. For the IPv6 row the host must come back bare while the
    // URL keeps its brackets.
    EXPECT_EQ(*parsed, (ParsedInvitation{r.host, r.port, r.url, kCert, kToken})) << r.host;
  }
}

TEST(FormatInvitation, ParsedIPv6HostFormatsWithBracketsAgain) {
  auto parsed = ParseInvitation(codeOfURL("wss://[fe80::a:b]:9000/ws"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(parsed->Host, "fe80::a:b");
  // The parsed host has lost its brackets, so FormatInvitation has to put them back. Without them
  // the colons of the address could not be told from the one before the port, and ParseInvitation
  // refuses such a URL (the "bare IPv6" row below).
  auto again = FormatInvitation(parsed->Host, parsed->Port, kCert, kToken);
  ASSERT_TRUE(again.has_value());
  // Compares the URL and not the two codes, since wireJSON writes a fixed expiry while
  // FormatInvitation gets no fixed clock here.
  EXPECT_EQ(ParseInvitation(*again)->URL, "wss://[fe80::a:b]:9000/ws");
}

TEST(FormatInvitation, Refusals) {
  struct Row {
    const char* reason;
    std::string host;
    int port;
    std::string cert;
    std::string token;
    std::string want;
  };
  // Has the right length and only hex digits, so nothing but the upper case can be the cause of a
  // refusal.
  const std::string upper(64, 'A');
  // Each row breaks one argument, except "host checked before credentials", which breaks two: the
  // host message must win there. Cutting one character off kToken leaves 63, one short of the
  // required length.
  const Row rows[] = {
      {"empty host", "", 80, kCert, kToken, "invalid host or port for invitation"},
      {"blank host", " \t ", 80, kCert, kToken, "invalid host or port for invitation"},
      {"port 0", "h", 0, kCert, kToken, "invalid host or port for invitation"},
      {"port 65536", "h", 65536, kCert, kToken, "invalid host or port for invitation"},
      {"host checked before credentials", "", 80, upper, kToken,
       "invalid host or port for invitation"},
      {"upper-case fingerprint", "h", 80, upper, kToken, "invalid certificate pin or token"},
      {"short token", "h", 80, kCert, kToken.substr(1), "invalid certificate pin or token"},
      {"upper-case token", "h", 80, kCert, upper, "invalid certificate pin or token"},
  };
  for (const Row& r : rows) {
    auto code = FormatInvitation(r.host, r.port, r.cert, r.token);
    // The assertion stops the test at the first row that is accepted, because error() on the next
    // line may be read only from a failed result.
    ASSERT_FALSE(code.has_value()) << r.reason;
    EXPECT_EQ(code.error().Text(), r.want) << r.reason;
  }
}

TEST(ParseInvitation, AcceptsSurroundingWhiteSpaceAndLineBreaks) {
  const std::string code = codeOfURL("wss://192.168.1.2:5000/ws");
  // The range-for keeps the braced list alive until the loop ends, so the reference to its
  // temporary strings stays valid. White space is dropped at the ends only; the "inner space" row
  // below shows that it is refused inside the body.
  for (const std::string& input : {"  " + code, code + "\n", "\r\n\t" + code + " \n"}) {
    auto parsed = ParseInvitation(input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->Host, "192.168.1.2");
    EXPECT_EQ(parsed->Port, 5000);
  }
}

TEST(ParseInvitation, AcceptedVariants) {
  struct Row {
    const char* reason;
    std::string json;
    std::string host;
    int port;
  };
  // The port is read as a decimal number, so 0080 means 80. The last two rows write their objects
  // by hand because wireJSON cannot leave out a key or add one.
  const Row rows[] = {
      {"port with leading zeros", wireJSON("wss://h:0080/ws"), "h", 80},
      {"expiry absent",
       "{\"v\":1,\"url\":\"wss://h:1/ws\",\"certificateSHA256\":\"" + kCert +
           "\",\"invitation\":\"" + kToken + "\"}",
       "h", 1},
      {"unknown keys ignored",
       "{\"v\":1,\"x\":[1,2],\"url\":\"wss://h:1/ws\",\"certificateSHA256\":\"" + kCert +
           "\",\"invitation\":\"" + kToken + "\"}",
       "h", 1},
  };
  for (const Row& r : rows) {
    auto parsed = ParseInvitation(codeOfJSON(r.json));
    ASSERT_TRUE(parsed.has_value()) << r.reason << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->Host, r.host) << r.reason;
    EXPECT_EQ(parsed->Port, r.port) << r.reason;
  }
}

// The messages follow the order of the checks: size and prefix, alphabet of the body, base64
// decoding, JSON and its field types, version, endpoint, port, credentials. Some rows are wrong in
// more than one way and so pin that order: "version absent" also lacks the credentials, yet the
// version is what gets reported.
TEST(ParseInvitation, RefusalsInOrder) {
  struct Row {
    const char* reason;
    std::string code;
    std::string want;
  };
  // The prefix is 18 characters long, the same 18 that the upper-case row cuts off. The size rows
  // subtract it so that the whole code, not just the body, comes to 4096 or 4097 bytes.
  const std::string prefix(kConnectionCodePrefix);
  // At 4096 bytes the body is 4078 letters A, which decode to zero bytes, so the refusal comes
  // from the JSON step. The body "eyJ2I" uses allowed characters but has five of them, and a
  // base64 text cannot have one character left over after groups of four, so it fails in decoding.
  // The huge port has twenty digits and overflows 64 bits; it must give the port message and not
  // wrap into the valid range. A missing host is also reported as a port error.
  const Row rows[] = {
      {"empty", "", "invalid connection code"},
      {"prefix without colon", "kestrava-guest-v1", "invalid connection code"},
      {"prefix in upper case", "KESTRAVA-GUEST-V1:" + codeOfURL("wss://h:1/ws").substr(18),
       "invalid connection code"},
      {"other version prefix", "kestrava-guest-v2:eyJ2IjoxfQ", "invalid connection code"},
      {"4097 bytes", prefix + std::string(4097 - prefix.size(), 'A'), "invalid connection code"},
      {"4096 bytes pass the size check", prefix + std::string(4096 - prefix.size(), 'A'),
       "invalid connection code payload"},
      {"empty body", prefix, "invalid connection code encoding"},
      {"padded body", prefix + "eyJ2IjoxfQ==", "invalid connection code encoding"},
      {"standard alphabet", prefix + "ab+c", "invalid connection code encoding"},
      {"inner space", prefix + "eyJ2 IjoxfQ", "invalid connection code encoding"},
      {"impossible length", prefix + "eyJ2I", "invalid connection code base64"},
      {"not JSON", codeOfJSON("hello"), "invalid connection code payload"},
      {"JSON array", codeOfJSON("[1]"), "invalid connection code payload"},
      {"trailing bytes", codeOfJSON(wireJSON("wss://h:1/ws") + "x"),
       "invalid connection code payload"},
      {"version as text", codeOfJSON(wireJSON("wss://h:1/ws", kCert, kToken, "\"1\"")),
       "invalid connection code payload"},
      {"version as fraction", codeOfJSON(wireJSON("wss://h:1/ws", kCert, kToken, "1.0")),
       "invalid connection code payload"},
      {"url as number", codeOfJSON("{\"v\":1,\"url\":5}"), "invalid connection code payload"},
      {"version 2", codeOfJSON(wireJSON("wss://h:1/ws", kCert, kToken, "2")),
       "unsupported connection code version"},
      {"version absent", codeOfJSON("{\"url\":\"wss://h:1/ws\"}"),
       "unsupported connection code version"},
      {"trailing slash", codeOfURL("wss://h:1/ws/"), "invalid connection code endpoint"},
      {"path only a slash", codeOfURL("wss://h:1/"), "invalid connection code endpoint"},
      {"no path", codeOfURL("wss://h:1"), "invalid connection code endpoint"},
      {"other path", codeOfURL("wss://h:1/file"), "invalid connection code endpoint"},
      {"query", codeOfURL("wss://h:1/ws?x=1"), "invalid connection code endpoint"},
      {"empty query", codeOfURL("wss://h:1/ws?"), "invalid connection code endpoint"},
      {"fragment", codeOfURL("wss://h:1/ws#top"), "invalid connection code endpoint"},
      {"scheme ws", codeOfURL("ws://h:1/ws"), "invalid connection code endpoint"},
      {"scheme https", codeOfURL("https://h:1/ws"), "invalid connection code endpoint"},
      {"user information", codeOfURL("wss://me@h:1/ws"), "invalid connection code endpoint"},
      {"space in host", codeOfURL("wss://a b:1/ws"), "invalid connection code endpoint"},
      {"letters in port", codeOfURL("wss://h:8o/ws"), "invalid connection code endpoint"},
      {"unclosed bracket", codeOfURL("wss://[::1:80/ws"), "invalid connection code endpoint"},
      {"empty url", codeOfURL(""), "invalid connection code endpoint"},
      {"no port", codeOfURL("wss://192.168.1.2/ws"), "invalid connection code port"},
      {"empty port", codeOfURL("wss://h:/ws"), "invalid connection code port"},
      {"port 0", codeOfURL("wss://h:0/ws"), "invalid connection code port"},
      {"port 65536", codeOfURL("wss://h:65536/ws"), "invalid connection code port"},
      {"huge port", codeOfURL("wss://h:99999999999999999999/ws"), "invalid connection code port"},
      {"empty host", codeOfURL("wss://:443/ws"), "invalid connection code port"},
      {"no authority", codeOfURL("wss:///ws"), "invalid connection code port"},
      {"IPv6 without port", codeOfURL("wss://[::1]/ws"), "invalid connection code port"},
      {"empty brackets", codeOfURL("wss://[]:1/ws"), "invalid connection code port"},
      {"bare IPv6", codeOfURL("wss://fd00::1:443/ws"), "invalid connection code port"},
      {"upper-case fingerprint", codeOfJSON(wireJSON("wss://h:1/ws", std::string(64, 'A'))),
       "invalid connection code credentials"},
      {"short token", codeOfJSON(wireJSON("wss://h:1/ws", kCert, kToken.substr(2))),
       "invalid connection code credentials"},
      {"credentials absent", codeOfJSON("{\"v\":1,\"url\":\"wss://h:1/ws\"}"),
       "invalid connection code credentials"},
  };
  for (const Row& r : rows) {
    auto parsed = ParseInvitation(r.code);
    ASSERT_FALSE(parsed.has_value()) << r.reason;
    EXPECT_EQ(parsed.error().Text(), r.want) << r.reason;
  }
}

// Six characters are split three and three; the five-character PIN shows that another length comes
// back unchanged instead of being split unevenly.
TEST(DisplayPIN, SplitsSixCharactersOnly) {
  EXPECT_EQ(DisplayPIN("123456"), "123 456");
  EXPECT_EQ(DisplayPIN("12345"), "12345");
}

}  // namespace
}  // namespace kestrava::quicktransfer
