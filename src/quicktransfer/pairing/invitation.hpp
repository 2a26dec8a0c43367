// Connection codes: the self-contained text that names a receiver's endpoint, its pinned
// certificate and a single-use invitation, and the resolution of a code or a six-digit PIN.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace kestrava::quicktransfer {

class CancelToken;

inline constexpr std::string_view kConnectionCodePrefix = "kestrava-guest-v1:";
inline constexpr std::size_t kMaxConnectionCodeBytes = 4096;
// The code, its PIN room and the invitation inside all live this long.
inline constexpr std::chrono::seconds kConnectionCodeLifetime{120};
inline constexpr int kDefaultPinPairPort = 53319;

// What a connection code names: the host without brackets, the port, the control URL as written
// in the code, the receiver's certificate fingerprint and the invitation token.
struct ParsedInvitation {
  std::string Host;
  int Port = 0;
  std::string URL;
  std::string CertificateSHA256;
  std::string InvitationToken;

  bool operator==(const ParsedInvitation&) const = default;
};

// What the receiving side shows the sending user: the PIN, the PIN as "ddd ddd", the connection
// code and when both stop working.
struct ConnectionBundle {
  std::string PIN;
  std::string DisplayPIN;
  std::string Code;
  common::TimePoint ExpiresAt;
};

// A code for the endpoint host:port (an IPv6 host gets its brackets here) that expires
// `kConnectionCodeLifetime` after the clock's now.
common::Result<std::string> FormatInvitation(std::string_view host, int port,
                                             std::string_view certificateSHA256,
                                             std::string_view invitationToken,
                                             const common::Clock& clock);
common::Result<std::string> FormatInvitation(std::string_view host, int port,
                                             std::string_view certificateSHA256,
                                             std::string_view invitationToken);

// Checks a code in a fixed order, each step with its own message. The expiry inside is not
// examined: the receiver refuses a stale invitation when it is redeemed.
common::Result<ParsedInvitation> ParseInvitation(std::string_view code);

// "123 456" for a six-character PIN; anything else is returned as given.
std::string DisplayPIN(std::string_view pin);

// Accepts a connection code or a six-digit PIN. A PIN is looked up on the local network through
// the rendezvous on `udpPort` (53319 when 0 or negative) and blocks for at most 1.5 s, less when
// `cancel` fires first.
common::Result<ParsedInvitation> ResolveConnectionCode(const CancelToken& cancel,
                                                       std::string_view input, int udpPort);

}  // namespace kestrava::quicktransfer
