// Listing the interfaces on Windows through GetAdaptersAddresses, by their friendly names (which
// the Windows exclusion table is about).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "sysplatform/netif/netif.hpp"

namespace kestrava::sysplatform::netif {
namespace {

// Walks the adapter list that Windows writes into one caller-owned buffer and copies each adapter
// into a record for the shared selection rules. Names are converted to UTF-8 on the way, and a
// null, empty or unconvertible name becomes an empty string, which those rules exclude. The
// adapter structures point into the buffer, so it has to outlive the walk; the records hold copies
// and do not depend on it.
std::string utf8FromWide(const wchar_t* w) {
  if (w == nullptr || *w == L'\0') return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  // With a length of -1, n counts the terminating zero: "Wi-Fi" gives n = 6 and a string of 5. The
  // second call writes all n bytes, and its zero falls on the string's own terminator.
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

bool platformUsesWindowsNameRules() { return true; }

common::Result<std::vector<RawInterface>> listInterfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting from the overflow code lets the loop make its first attempt.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the size query and the read; a few attempts are enough.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // On overflow the call stores the size it needs in size, so the next pass allocates that much
    // before asking again.
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Having no adapters to report is a valid, empty result, not a failure.
  if (rc == ERROR_NO_DATA) return std::vector<RawInterface>{};
  if (rc != NO_ERROR) {
    return common::Fail("list network interfaces: error " + std::to_string(rc));
  }
  std::vector<RawInterface> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    RawInterface itf;
    itf.name = utf8FromWide(a->FriendlyName);
    itf.index = static_cast<int>(a->IfIndex);
    itf.up = a->OperStatus == IfOperStatusUp;
    itf.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    itf.pointToPoint = a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL;
    // The system flag is negative, so multicast is true when the bit is clear.
    itf.multicast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
        itf.addresses.emplace_back(b, b + 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
        itf.addresses.emplace_back(b, b + 16);
      }
    }
    out.push_back(std::move(itf));
  }
  return out;
}

}  // namespace kestrava::sysplatform::netif
