// TXT encoding and the announcement and browse packets.
#include "sysplatform/mdns/records.hpp"

#include "common/strings.hpp"
#include "sysplatform/mdns/dns_message.hpp"
#include "sysplatform/mdns/instance_name.hpp"

namespace kestrava::sysplatform::mdns {

// Trims first, so the check for a final "." sees the last real character: " _x._udp.local "
// becomes "_x._udp.local.", and a name that already ends in "." is kept. An empty name becomes "."
// alone, so the result is never empty.
std::string canonicalDomain(std::string_view name) {
  std::string out(common::TrimSpace(name));
  if (out.empty() || out.back() != '.') out.push_back('.');
  return out;
}

std::vector<std::string> encodeTXTStrings(const TXTMap& txt) {
  std::vector<std::string> out;
  for (const auto& [key, value] : txt) {  // std::map iterates in byte order
    // The one added is the "=". A key of 10 bytes with a value of 244 makes 255 and is kept; with
    // 245 it makes 256 and is skipped, since a DNS character string has a one-byte length.
    if (key.size() + 1 + value.size() >= 256) continue;
    out.push_back(key + "=" + value);
  }
  // TXT data must hold at least one character string, so an empty map still yields one;
  // decodeTXTStrings ignores it, and the round trip gives an empty map again.
  if (out.empty()) out.emplace_back();
  return out;
}

TXTMap decodeTXTStrings(const std::vector<std::string>& strings) {
  TXTMap out;
  for (const std::string& s : strings) {
    const std::size_t eq = s.find('=');
    if (s.empty() || eq == std::string::npos || eq == 0) continue;
    // Only the first "=" splits, so "a=b=c" gives key "a" with value "b=c", and "a=" gives "a"
    // with an empty value.
    out[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return out;
}

// Both the packets and the query matching take their names from here, so a query is compared with
// exactly the domains that are announced. The instance is built on n.service, which must therefore
// be set first.
AdvertisedNames advertisedNames(std::string_view instanceName, std::string_view serviceType,
                                std::string_view hostLabel) {
  AdvertisedNames n;
  n.service = canonicalDomain(serviceType);
  n.instance = SanitizeInstanceName(instanceName, kInstanceFallback) + "." + n.service;
  n.host = SanitizeInstanceName(hostLabel, kHostFallback) + ".local.";
  return n;
}

common::Result<std::vector<std::uint8_t>> BuildAnnouncementPacket(
    std::uint32_t ttl, std::string_view instanceName, std::string_view serviceType,
    std::string_view hostLabel, std::uint16_t port, const std::optional<netif::IPv4Addr>& ipv4,
    const TXTMap& txt) {
  const AdvertisedNames names = advertisedNames(instanceName, serviceType, hostLabel);
  // Checked on the finished names, after sanitising and joining; 255 characters including the
  // final dot still pass.
  for (const std::string* n : {&names.service, &names.instance, &names.host}) {
    if (n->size() >= 256) return common::Fail("dns name too long");
  }
  Message msg;
  msg.flags = kFlagResponse | kFlagAuthoritative;

  ResourceRecord ptr;
  ptr.name = names.service;
  ptr.type = kTypePTR;
  ptr.cls = kClassIN;
  ptr.ttl = ttl;
  // The records form a chain: the service name points to the instance, the instance's SRV to the
  // host, and the host's A record to the address. Each target must equal the next record's name.
  ptr.target = names.instance;
  msg.answers.push_back(std::move(ptr));

  ResourceRecord srv;
  srv.name = names.instance;
  srv.type = kTypeSRV;
  srv.cls = kClassIN;
  srv.ttl = ttl;
  srv.port = port;
  srv.target = names.host;
  msg.answers.push_back(std::move(srv));

  ResourceRecord text;
  text.name = names.instance;
  text.type = kTypeTXT;
  text.cls = kClassIN;
  text.ttl = ttl;
  text.txt = encodeTXTStrings(txt);
  msg.answers.push_back(std::move(text));

  // Without a usable address the packet still goes out with its three answers, and the SRV target
  // then has no A record beside it.
  if (ipv4 && !ipv4->IsUnspecified()) {
    ResourceRecord a;
    a.name = names.host;
    a.type = kTypeA;
    a.cls = kClassIN;
    a.ttl = ttl;
    a.a = ipv4->octets;
    msg.additionals.push_back(std::move(a));
  }
  return PackMessage(msg);
}

common::Result<std::vector<std::uint8_t>> BuildAnnouncementPacket(std::uint32_t ttl,
                                                                  const Advertisement& adv) {
  return BuildAnnouncementPacket(ttl, adv.InstanceName, adv.ServiceType, adv.HostLabel, adv.Port,
                                 adv.IPv4, adv.TXT);
}

common::Result<std::vector<std::uint8_t>> BuildBrowseQuery(std::string_view serviceType) {
  Message msg;
  msg.questions.push_back(Question{canonicalDomain(serviceType), kTypePTR, kClassIN});
  return PackMessage(msg);
}

}  // namespace kestrava::sysplatform::mdns
