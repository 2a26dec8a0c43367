// Listing the interfaces on Linux through getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sysplatform/netif/netif.hpp"

namespace kestrava::sysplatform::netif {

// Turns the flat, per-address list of getifaddrs into one record per interface name, which the
// shared selection rules then filter and rank. Names here are checked against the prefix table
// alone, since the Windows word table is switched off. Flags and index are taken from the first
// entry seen for a name, and later entries add only addresses.
bool platformUsesWindowsNameRules() { return false; }

common::Result<std::vector<RawInterface>> listInterfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) {
    return common::Fail(std::string("list network interfaces: ") + std::strerror(errno));
  }
  std::vector<RawInterface> out;
  // getifaddrs gives one entry per address (and one without an address per link); they are
  // gathered per interface name, in the order first seen.
  for (ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    std::string name = ifa->ifa_name;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const RawInterface& r) { return r.name == name; });
    if (it == out.end()) {
      RawInterface itf;
      itf.name = name;
      // if_nametoindex returns 0 when the lookup fails, and MulticastInterfaceIndices leaves such
      // an interface out.
      itf.index = static_cast<int>(if_nametoindex(ifa->ifa_name));
      itf.up = (ifa->ifa_flags & IFF_UP) != 0;
      itf.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
      itf.pointToPoint = (ifa->ifa_flags & IFF_POINTOPOINT) != 0;
      itf.multicast = (ifa->ifa_flags & IFF_MULTICAST) != 0;
      out.push_back(std::move(itf));
      // push_back may move the vector's storage, so the iterator is taken anew before it is used
      // below.
      it = out.end() - 1;
    }
    // The interface is already recorded by now, so one without any address still counts for
    // multicast.
    if (ifa->ifa_addr == nullptr) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      // sin_addr is stored in network order, so its bytes in memory are the octets from first to
      // last.
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      it->addresses.emplace_back(b, b + 4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      it->addresses.emplace_back(b, b + 16);
    }
  }
  freeifaddrs(head);
  return out;
}

}  // namespace kestrava::sysplatform::netif
