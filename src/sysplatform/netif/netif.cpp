// The interface exclusion tables, the private-range rule and the ranking of local addresses.
#include "sysplatform/netif/netif.hpp"

#include <algorithm>
#include <charconv>

#include "common/strings.hpp"

namespace kestrava::sysplatform::netif {
namespace {

// Virtual, tunnel, container and VPN adapters; compared in lower case.
constexpr std::string_view kExcludedPrefixes[] = {
    "lo",    "tun",  "tap",    "ppp",   "wg",     "tailscale", "zt",   "zerotier", "docker",
    "br-",   "veth", "virbr",  "vmnet", "vboxnet", "kube",     "cni",  "flannel",
};

// These words are searched for anywhere in the name, not just at its start, so "vEthernet (WSL)"
// matches both "vethernet" and "wsl". The name is lowered before the search, so an entry written
// with a capital letter would not match.
constexpr std::string_view kWindowsExcludedWords[] = {
    "wsl", "vethernet", "hyper-v", "teredo", "isatap",
    "loopback", "vpn", "wintun", "wireguard", "tailscale",
};

}  // namespace

std::string IPv4Addr::ToString() const {
  std::string out;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(octets[i]);
  }
  return out;
}

std::optional<IPv4Addr> IPv4Addr::Parse(std::string_view text) {
  IPv4Addr ip;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    // The scan can take a fourth digit, so "1920" measures four and is refused here instead of
    // being cut to "192". Leading zeros are read as decimal: "010" is 10.
    std::size_t end = pos;
    while (end < text.size() && end - pos < 4 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos || end - pos > 3) return std::nullopt;
    // At most three digits get this far, so the value is 999 at most and the conversion cannot
    // overflow; its result goes unchecked for that reason.
    unsigned value = 0;
    std::from_chars(text.data() + pos, text.data() + end, value);
    if (value > 255) return std::nullopt;
    ip.octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    pos = end;
  }
  if (pos != text.size()) return std::nullopt;
  return ip;
}

std::uint32_t IPv4Addr::HostOrder() const {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
         (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

IPv4Addr IPv4Addr::FromHostOrder(std::uint32_t v) {
  return IPv4Addr{{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
}

bool windowsExcludedInterface(std::string_view trimmedLowerName) {
  return std::any_of(std::begin(kWindowsExcludedWords), std::end(kWindowsExcludedWords),
                     [&](std::string_view w) { return trimmedLowerName.find(w) != std::string_view::npos; });
}

bool isExcludedInterfaceName(std::string_view name, bool windowsRules) {
  const std::string lower = common::ToLowerASCII(common::TrimSpace(name));
  // A blank name counts as excluded, so an interface whose name could not be obtained gives no
  // candidate.
  if (lower.empty()) return true;
  for (std::string_view prefix : kExcludedPrefixes) {
    if (lower.starts_with(prefix)) return true;
  }
  return windowsRules && windowsExcludedInterface(lower);
}

std::optional<IPv4Addr> extractIPv4(std::span<const std::uint8_t> raw) {
  if (raw.size() == 4) return IPv4Addr{{raw[0], raw[1], raw[2], raw[3]}};
  if (raw.size() == 16) {
    for (std::size_t i = 0; i < 10; ++i) {
      if (raw[i] != 0) return std::nullopt;
    }
    if (raw[10] != 0xff || raw[11] != 0xff) return std::nullopt;
    return IPv4Addr{{raw[12], raw[13], raw[14], raw[15]}};
  }
  return std::nullopt;
}

bool isPrivateLANIPv4(const IPv4Addr& ip) {
  const auto& o = ip.octets;
  return o[0] == 10 || (o[0] == 172 && (o[1] & 0xf0) == 16) || (o[0] == 192 && o[1] == 168);
}

int interfacePriority(std::string_view name) {
  const std::string lower = common::ToLowerASCII(name);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  // The wireless words are tested first, so a name holding both "wireless" and "ethernet" ranks
  // 10, not 20.
  if (has("wi-fi") || has("wlan") || has("wireless")) return 10;
  if (has("ethernet")) return 20;
  return 50;
}

std::vector<Candidate> candidatesFrom(const std::vector<RawInterface>& interfaces,
                                      bool windowsRules) {
  std::vector<Candidate> out;
  for (const RawInterface& itf : interfaces) {
    if (!itf.up || itf.loopback || itf.pointToPoint) continue;
    if (isExcludedInterfaceName(itf.name, windowsRules)) continue;
    if (!itf.addressesReadable) continue;
    for (const auto& raw : itf.addresses) {
      auto ip = extractIPv4(raw);
      if (!ip || !isPrivateLANIPv4(*ip)) continue;
      out.push_back(Candidate{itf.name, itf.index, *ip, interfacePriority(itf.name)});
    }
  }
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    if (a.InterfaceName != b.InterfaceName) return a.InterfaceName < b.InterfaceName;
    return a.IP < b.IP;
  });
  return out;
}

common::Result<std::vector<Candidate>> DiscoverLANIPv4() {
  auto interfaces = listInterfaces();
  if (!interfaces) return std::unexpected(interfaces.error());
  return candidatesFrom(*interfaces, platformUsesWindowsNameRules());
}

std::optional<Candidate> PreferredLANIPv4() {
  auto list = DiscoverLANIPv4();
  if (!list || list->empty()) return std::nullopt;
  // The list is already sorted, so its front has the lowest Priority value.
  return list->front();
}

// Works on the raw listing without the name and private-range rules of candidatesFrom, so tunnels
// and interfaces without an IPv4 address can appear. A failed listing returns an empty vector,
// just as when nothing matches.
std::vector<int> MulticastInterfaceIndices() {
  std::vector<int> out;
  auto interfaces = listInterfaces();
  if (!interfaces) return out;
  for (const RawInterface& itf : *interfaces) {
    // An index of 0 stands for no usable interface and is dropped. The search through the result
    // keeps an index from being listed twice.
    if (itf.up && itf.multicast && itf.index > 0 &&
        std::find(out.begin(), out.end(), itf.index) == out.end()) {
      out.push_back(itf.index);
    }
  }
  return out;
}

}  // namespace kestrava::sysplatform::netif
