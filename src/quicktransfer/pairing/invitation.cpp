// Formatting and checking connection codes: Base64URL of a small JSON object behind a fixed
// prefix, checked step by step so that each kind of damage has its own message.
#include "quicktransfer/pairing/invitation.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <span>

#include "common/base64.hpp"
#include "common/host_port.hpp"
#include "common/json_fields.hpp"
#include "common/strings.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace json = boost::json;
namespace {

using common::Fail;
using common::Result;

constexpr std::string_view kErrCode = "invalid connection code";
constexpr std::string_view kErrEncoding = "invalid connection code encoding";
constexpr std::string_view kErrBase64 = "invalid connection code base64";
constexpr std::string_view kErrPayload = "invalid connection code payload";
constexpr std::string_view kErrVersion = "unsupported connection code version";
constexpr std::string_view kErrEndpoint = "invalid connection code endpoint";
constexpr std::string_view kErrPort = "invalid connection code port";
constexpr std::string_view kErrCredentials = "invalid connection code credentials";

// The JSON object inside a code; absent or null keys leave the zero value, as a peer that omits
// `expiresAtMillis` expects.
struct invitationWire {
  std::int64_t V = 0;
  std::string URL;
  std::string CertificateSHA256;
  std::string Invitation;
  std::int64_t ExpiresAtMillis = 0;
};

// The shared strict readers; integral numbers that fit in 64 signed bits only: 1.0 and 2^63
// are not a version.
bool readString(const json::value& v, std::string& out) {
  return common::ReadJSONString(v, out) == common::JSONRead::kOk;
}

bool readInt(const json::value& v, std::int64_t& out) {
  return common::ReadJSONInt64(v, out) == common::JSONRead::kOk;
}

Result<invitationWire> decodeWire(std::span<const std::uint8_t> bytes) {
  json::error_code ec;
  const json::value v =
      json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ec);
  if (ec) return Fail(std::string(kErrPayload));
  invitationWire w;
  if (v.is_null()) return w;
  if (!v.is_object()) return Fail(std::string(kErrPayload));
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    bool ok = true;
    if (k == "v") {
      ok = readInt(kv.value(), w.V);
    } else if (k == "url") {
      ok = readString(kv.value(), w.URL);
    } else if (k == "certificateSHA256") {
      ok = readString(kv.value(), w.CertificateSHA256);
    } else if (k == "invitation") {
      ok = readString(kv.value(), w.Invitation);
    } else if (k == "expiresAtMillis") {
      ok = readInt(kv.value(), w.ExpiresAtMillis);
    }
    if (!ok) return Fail(std::string(kErrPayload));
  }
  return w;
}

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters a registered name or IPv4 literal may hold in a URL's host (bytes of a UTF-8 name
// pass through); delimiters, blanks and escapes are refused.
bool isHostChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// Inside brackets: an IPv6 literal (zones are not for codes, which name LAN IPv4 addresses).
// Anything without a colon would be written back without brackets, so it is refused here.
bool isBracketedHost(std::string_view host) {
  if (host.empty()) return true;  // left for the host/port split to refuse
  if (host.find(':') == std::string_view::npos) return false;
  for (char c : host) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

struct authorityParts {
  std::string_view host;
  std::optional<std::string_view> port;  // the text after the colon, when there is a colon
  bool bracketed = false;
};

// "[host]", "[host]:port", "host" or "host:port" (at the last colon); nothing when a bracket does
// not close or something other than ":port" follows it.
std::optional<authorityParts> splitAuthority(std::string_view authority) {
  authorityParts p;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.bracketed = true;
    p.host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      p.port = rest.substr(1);
    }
    return p;
  }
  const std::size_t colon = authority.rfind(':');
  p.host = authority.substr(0, colon);
  if (colon != std::string_view::npos) p.port = authority.substr(colon + 1);
  return p;
}

// The authority of a "wss://host:port/ws" URL, or nothing when the URL is not one: any other
// scheme or path, user information, a query or a fragment, a malformed host or a port that is not
// made of digits.
std::optional<std::string_view> endpointAuthority(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  constexpr std::string_view kScheme = "wss://";
  if (url.size() < kScheme.size() ||
      common::ToLowerASCII(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/ws") return std::nullopt;
  const std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  const auto parts = splitAuthority(authority);
  if (!parts) return std::nullopt;
  if (parts->bracketed) {
    if (!isBracketedHost(parts->host)) return std::nullopt;
  } else {
    // A second colon is left for the host/port split to refuse, as a port problem.
    for (unsigned char c : parts->host) {
      if (c != ':' && !isHostChar(c)) return std::nullopt;
    }
  }
  if (parts->port && !isDigits(*parts->port)) return std::nullopt;
  return authority;
}

struct hostPort {
  std::string host;
  int port = 0;
};

// Splits "host:port" or "[host]:port"; the port must be 1 to 65535 and the host non-empty.
std::optional<hostPort> splitHostPort(std::string_view authority) {
  const auto parts = splitAuthority(authority);
  if (!parts || !parts->port) return std::nullopt;
  const std::string_view host = parts->host;
  const std::string_view port = *parts->port;
  if (!parts->bracketed && host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  if (host.empty() || port.empty() || !isDigits(port)) return std::nullopt;
  // Leading zeros are allowed; the value is bounded before it can overflow.
  long value = 0;
  for (char c : port) {
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return hostPort{std::string(host), static_cast<int>(value)};
}

}  // namespace

Result<std::string> FormatInvitation(std::string_view host, int port,
                                     std::string_view certificateSHA256,
                                     std::string_view invitationToken, const common::Clock& clock) {
  if (common::TrimSpace(host).empty() || port < 1 || port > 65535) {
    return Fail("invalid host or port for invitation");
  }
  if (!IsSHA256Hex(certificateSHA256) || !IsSHA256Hex(invitationToken)) {
    return Fail("invalid certificate pin or token");
  }
  const std::string endpoint = common::FormatHostPort(host, port);
  json::object wire;
  wire["v"] = 1;
  wire["url"] = fmt::format("wss://{}/ws", endpoint);
  wire["certificateSHA256"] = certificateSHA256;
  wire["invitation"] = invitationToken;
  const std::int64_t expires = common::UnixMilli(
      clock.Now() + std::chrono::duration_cast<common::Millis>(kConnectionCodeLifetime));
  if (expires != 0) wire["expiresAtMillis"] = expires;
  const std::string text = json::serialize(wire);
  return std::string(kConnectionCodePrefix) +
         common::Base64Encode(
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded);
}

Result<std::string> FormatInvitation(std::string_view host, int port,
                                     std::string_view certificateSHA256,
                                     std::string_view invitationToken) {
  return FormatInvitation(host, port, certificateSHA256, invitationToken, *common::RealClock());
}

Result<ParsedInvitation> ParseInvitation(std::string_view code) {
  // 1. Size and prefix.
  const std::string_view text = common::TrimSpace(code);
  if (text.size() > kMaxConnectionCodeBytes || !text.starts_with(kConnectionCodePrefix)) {
    return Fail(std::string(kErrCode));
  }
  // 2. Alphabet: padding is refused here.
  const std::string_view body = text.substr(kConnectionCodePrefix.size());
  if (!IsConnectionCodeBody(body)) return Fail(std::string(kErrEncoding));
  // 3. Base64URL, unpadded first.
  auto bytes =
      common::Base64Decode(body, common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded);
  if (!bytes) {
    bytes =
        common::Base64Decode(body, common::Base64Alphabet::kURL, common::Base64Padding::kPadded);
  }
  if (!bytes) return Fail(std::string(kErrBase64));
  // 4. JSON.
  auto wire = decodeWire(*bytes);
  if (!wire) return std::unexpected(wire.error());
  // 5. Version.
  if (wire->V != 1) return Fail(std::string(kErrVersion));
  // 6. Endpoint URL.
  const auto authority = endpointAuthority(wire->URL);
  if (!authority) return Fail(std::string(kErrEndpoint));
  // 7. Host and port.
  auto hp = splitHostPort(*authority);
  if (!hp) return Fail(std::string(kErrPort));
  // 8. Credentials.
  if (!IsSHA256Hex(wire->CertificateSHA256) || !IsSHA256Hex(wire->Invitation)) {
    return Fail(std::string(kErrCredentials));
  }
  return ParsedInvitation{std::move(hp->host), hp->port, std::move(wire->URL),
                          std::move(wire->CertificateSHA256), std::move(wire->Invitation)};
}

std::string DisplayPIN(std::string_view pin) {
  if (pin.size() != 6) return std::string(pin);
  return fmt::format("{} {}", pin.substr(0, 3), pin.substr(3));
}

}  // namespace kestrava::quicktransfer
