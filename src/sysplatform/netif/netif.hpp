// Which network interfaces and IPv4 addresses count as the local network, ranked so that Wi-Fi
// comes first; the ranking and exclusion rules are pure functions beside the platform listing.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kestrava::sysplatform::netif {

// A plain IPv4 address, octets in network order (so comparing compares addresses).
struct IPv4Addr {
  std::array<std::uint8_t, 4> octets{};

  auto operator<=>(const IPv4Addr&) const = default;
  bool IsUnspecified() const { return octets == std::array<std::uint8_t, 4>{}; }
  // Dotted form, "192.168.1.20".
  std::string ToString() const;
  // Strict dotted form: four decimal numbers 0..255, no blanks, no leading "+".
  static std::optional<IPv4Addr> Parse(std::string_view text);
  std::uint32_t HostOrder() const;
  static IPv4Addr FromHostOrder(std::uint32_t v);
};

// One usable interface address.
struct Candidate {
  std::string InterfaceName;
  int InterfaceIndex = 0;
  IPv4Addr IP;
  int Priority = 0;  // 10, 20 or 50; lower is preferred

  bool operator==(const Candidate&) const = default;
};

// The ordered list of local-network addresses; an error only when the interfaces cannot be
// listed. An empty list is not an error.
common::Result<std::vector<Candidate>> DiscoverLANIPv4();
// The first candidate, or nothing when listing fails or finds nothing.
std::optional<Candidate> PreferredLANIPv4();

// Indices of every interface that is up and can do multicast: the last resort for joining the
// multicast group when no local-network interface accepted the join.
std::vector<int> MulticastInterfaceIndices();

// ---- The rules, pure so that tables can test them. ----

// One interface as the operating system lists it.
struct RawInterface {
  std::string name;
  int index = 0;
  bool up = false;
  bool loopback = false;
  bool pointToPoint = false;
  bool multicast = false;
  bool addressesReadable = true;
  // Each address as its raw bytes: 4 bytes, or 16 for an IPv6 address.
  std::vector<std::vector<std::uint8_t>> addresses;
};

// Trimmed, lower-cased name empty, beginning with an excluded prefix, or (with the Windows
// rules) containing an excluded word.
bool isExcludedInterfaceName(std::string_view name, bool windowsRules);
// The Windows content table alone, on the trimmed lower-case name.
bool windowsExcludedInterface(std::string_view trimmedLowerName);
// A 4-byte address, or a 16-byte IPv4-mapped IPv6 address, as IPv4; anything else is nothing.
std::optional<IPv4Addr> extractIPv4(std::span<const std::uint8_t> raw);
// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivateLANIPv4(const IPv4Addr& ip);
// 10 for Wi-Fi names, 20 for Ethernet names, 50 otherwise.
int interfacePriority(std::string_view name);
// The selection and ordering over a listed set of interfaces.
std::vector<Candidate> candidatesFrom(const std::vector<RawInterface>& interfaces,
                                      bool windowsRules);

// ---- Platform side (netif_linux.cpp / netif_windows.cpp). ----
common::Result<std::vector<RawInterface>> listInterfaces();
// Whether the interface names follow the Windows exclusion table.
bool platformUsesWindowsNameRules();

}  // namespace kestrava::sysplatform::netif
