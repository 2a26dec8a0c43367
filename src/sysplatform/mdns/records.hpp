// What the multicast DNS service announces and reports, the TXT encoding rules and the packets
// it sends; free of sockets and threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::sysplatform::mdns {

using TXTMap = std::map<std::string, std::string>;

inline constexpr std::uint32_t kAnnounceTTL = 120;
inline constexpr std::string_view kInstanceFallback = "Kestrava";
inline constexpr std::string_view kHostFallback = "kestrava-host";

// What this device announces.
struct Advertisement {
  std::string InstanceName;  // before sanitising
  std::string ServiceType;   // replaced by the service's own type when handed to it
  std::string HostLabel;     // before sanitising
  std::uint16_t Port = 0;
  std::optional<netif::IPv4Addr> IPv4;
  TXTMap TXT;

  bool operator==(const Advertisement&) const = default;
};

// One complete instance heard on the network.
struct PeerService {
  std::string InstanceName;  // as received
  std::string ServiceType;
  std::string HostTarget;  // SRV target as received
  netif::IPv4Addr Addr;
  std::uint16_t Port = 0;
  TXTMap TXT;
  common::TimePoint ExpiresAt;

  bool operator==(const PeerService&) const = default;
};

// Trimmed, with a final "." added when missing.
std::string canonicalDomain(std::string_view name);

// Pairs as "key=value" in key order; pairs of 256 bytes or more are left out; one empty string
// when nothing is left.
std::vector<std::string> encodeTXTStrings(const TXTMap& txt);
// Split at the first "="; empty strings, strings without "=" or starting with "=" are ignored;
// a later duplicate key wins.
TXTMap decodeTXTStrings(const std::vector<std::string>& strings);

// The domains an advertisement answers for, each as packed (not lower-cased).
struct AdvertisedNames {
  std::string service;
  std::string instance;
  std::string host;
};
AdvertisedNames advertisedNames(std::string_view instanceName, std::string_view serviceType,
                                std::string_view hostLabel);

// PTR, SRV and TXT answers plus an A record when `ipv4` is a real address.
common::Result<std::vector<std::uint8_t>> BuildAnnouncementPacket(
    std::uint32_t ttl, std::string_view instanceName, std::string_view serviceType,
    std::string_view hostLabel, std::uint16_t port, const std::optional<netif::IPv4Addr>& ipv4,
    const TXTMap& txt);
common::Result<std::vector<std::uint8_t>> BuildAnnouncementPacket(std::uint32_t ttl,
                                                                  const Advertisement& adv);
// One PTR question for the service type.
common::Result<std::vector<std::uint8_t>> BuildBrowseQuery(std::string_view serviceType);

}  // namespace kestrava::sysplatform::mdns
