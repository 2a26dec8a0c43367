// Interface exclusion, the private-range rule, IPv4-mapped addresses and the ordering of
// candidates, on made-up interface lists.
#include "sysplatform/netif/netif.hpp"

#include <gtest/gtest.h>

namespace kestrava::sysplatform::netif {
namespace {

// Feeds hand-made interface lists and names through the selection rules, so the results do not
// depend on the machine running the tests. The name, priority and address rules are first checked
// alone, then together through candidatesFrom, which drops unusable interfaces and addresses and
// orders what is left. Small helpers build the raw address bytes and interfaces, and expected
// addresses are written as text.
std::vector<std::uint8_t> v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {a, b, c, d};
}
// Builds the 16-byte IPv4-mapped IPv6 form: ten zero bytes, two of 0xff, then the four IPv4 bytes.
std::vector<std::uint8_t> mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
// Gives an interface that passes the flag checks; tests that need a rejected one change a single
// flag afterwards.
RawInterface up(std::string name, int index, std::vector<std::vector<std::uint8_t>> addrs) {
  RawInterface r;
  r.name = std::move(name);
  r.index = index;
  r.up = true;
  r.multicast = true;
  r.addresses = std::move(addrs);
  return r;
}
// For well-formed text only, since the parse result is dereferenced unchecked. Malformed strings
// go to IPv4Addr::Parse directly.
IPv4Addr ip(std::string_view s) { return *IPv4Addr::Parse(s); }

struct NameCase {
  std::string_view name;
  bool windowsRules;
  bool excluded;
};

TEST(NetifNames, ExclusionTables) {
  // "VPN Client" and "Npcap Loopback Adapter" appear under both rule sets because only the Windows
  // rules exclude them. Blank names are excluded, "  wg0 " shows that outer spaces are ignored,
  // and "FLANNEL.1" that case is. "br-1234" is excluded while "bridge0" is not, so the dash
  // matters.
  const NameCase cases[] = {
      {"vEthernet (WSL)", true, true},
      {"Tailscale", true, true},
      {"ZeroTier One", true, true},
      {"docker0", false, true},
      {"VPN Client", true, true},
      {"VPN Client", false, false},
      {"Local Area Connection", true, true},
      {"", false, true},
      {"   ", false, true},
      {"  wg0 ", false, true},
      {"br-1234", false, true},
      {"bridge0", false, false},
      {"Wi-Fi", true, false},
      {"Ethernet 2", true, false},
      {"eth0", false, false},
      {"enp3s0", false, false},
      {"wlan0", false, false},
      {"Teredo Tunneling Pseudo-Interface", true, true},
      {"My Hyper-V Switch", true, true},
      {"Wintun Userspace", true, true},
      {"Npcap Loopback Adapter", true, true},
      {"Npcap Loopback Adapter", false, false},
      {"FLANNEL.1", false, true},
      {"cni0", false, true},
      {"kube-ipvs0", false, true},
      {"vboxnet0", false, true},
      {"vmnet8", false, true},
      {"virbr0", false, true},
      {"tap0", false, true},
      {"tun0", false, true},
      {"ppp0", false, true},
      {"zt5u4y", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isExcludedInterfaceName(c.name, c.windowsRules), c.excluded)
        << "'" << c.name << "' windows=" << c.windowsRules;
  }
}

TEST(NetifNames, VEthernetIsExcludedEvenByPrefix) {
  // "vethernet" begins with "veth", so the prefix table already catches it everywhere.
  EXPECT_TRUE(isExcludedInterfaceName("vEthernet (WSL)", false));
  // Calls the Windows rules on their own, without the shared prefix table, so they must catch the
  // name by themselves.
  EXPECT_TRUE(windowsExcludedInterface("vethernet (default switch)"));
}

TEST(NetifPriority, ByName) {
  // A lower number is preferred. "WLAN Ethernet" fits both kinds and gets 10, so the wireless test
  // has to win over the Ethernet one. "eth0" does not count as "Ethernet" and gets 50.
  const std::pair<std::string_view, int> cases[] = {
      {"Wi-Fi", 10},     {"wlan0", 10},      {"Wireless Network Connection", 10},
      {"Ethernet", 20},  {"Ethernet 2", 20}, {"eth0", 50},
      {"enp3s0", 50},    {"WLAN Ethernet", 10},
  };
  for (const auto& [name, prio] : cases) EXPECT_EQ(interfacePriority(name), prio) << name;
}

TEST(NetifAddresses, PrivateRanges) {
  const std::pair<std::string_view, bool> cases[] = {
      {"10.0.0.5", true},       {"10.255.255.255", true}, {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.15.0.1", false},    {"172.32.0.1", false},
      {"192.168.1.20", true},   {"192.169.1.1", false},   {"169.254.3.4", false},
      {"100.64.0.1", false},    {"127.0.0.1", false},     {"224.0.0.251", false},
      {"0.0.0.0", false},       {"8.8.8.8", false},
  };
  for (const auto& [text, priv] : cases) EXPECT_EQ(isPrivateLANIPv4(ip(text)), priv) << text;
}

TEST(NetifAddresses, ExtractIPv4) {
  EXPECT_EQ(extractIPv4(v4(192, 168, 1, 2)), ip("192.168.1.2"));
  EXPECT_EQ(extractIPv4(mapped(10, 1, 2, 3)), ip("10.1.2.3"));
  auto notMapped = mapped(10, 1, 2, 3);
  // Breaks the 0xff 0xff marker; the next case spoils a leading zero instead. Either makes it an
  // ordinary IPv6 address with no IPv4 inside.
  notMapped[10] = 0;
  EXPECT_EQ(extractIPv4(notMapped), std::nullopt);
  auto nonZero = mapped(10, 1, 2, 3);
  nonZero[0] = 0xfe;
  EXPECT_EQ(extractIPv4(nonZero), std::nullopt);
  EXPECT_EQ(extractIPv4(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
  EXPECT_EQ(extractIPv4(std::vector<std::uint8_t>{}), std::nullopt);
}

TEST(NetifAddresses, ParseAndPrint) {
  EXPECT_EQ(ip("192.168.1.20").ToString(), "192.168.1.20");
  EXPECT_EQ(ip("0.0.0.0").ToString(), "0.0.0.0");
  // Covers too few and too many parts, an octet above 255, a trailing space, letters, an empty
  // part and an octet of four digits.
  for (std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d",
                               "1..2.3", "1.2.3.0004"}) {
    EXPECT_EQ(IPv4Addr::Parse(bad), std::nullopt) << bad;
  }
  // The first octet is the highest byte: 192, 168, 1, 20 are C0, A8, 01, 14 in hex.
  EXPECT_EQ(ip("192.168.1.20").HostOrder(), 0xC0A80114u);
  EXPECT_EQ(IPv4Addr::FromHostOrder(0xC0A80114u), ip("192.168.1.20"));
}

TEST(NetifCandidates, WiFiFirstThenEthernetByName) {
  // Listed out of order on purpose: Wi-Fi comes last and has the highest index, yet its priority
  // 10 puts it first. The two Ethernet entries tie at 20 and are ordered by name.
  std::vector<RawInterface> list = {
      up("Ethernet 2", 7, {v4(10, 0, 0, 9)}),
      up("Ethernet", 3, {v4(10, 0, 0, 5)}),
      up("Wi-Fi", 12, {v4(192, 168, 1, 20)}),
  };
  auto got = candidatesFrom(list, true);
  std::vector<Candidate> want = {
      {"Wi-Fi", 12, ip("192.168.1.20"), 10},
      {"Ethernet", 3, ip("10.0.0.5"), 20},
      {"Ethernet 2", 7, ip("10.0.0.9"), 20},
  };
  EXPECT_EQ(got, want);
}

TEST(NetifCandidates, SkipsFlagsNamesAndNonPrivate) {
  // Each of these four has an acceptable name and a private address, so only the changed flag can
  // be what removes it. In the same way docker0 has a private address and falls by its name alone.
  RawInterface down = up("eth1", 2, {v4(192, 168, 2, 1)});
  down.up = false;
  RawInterface loop = up("eth2", 3, {v4(192, 168, 3, 1)});
  loop.loopback = true;
  RawInterface p2p = up("eth3", 4, {v4(192, 168, 4, 1)});
  p2p.pointToPoint = true;
  RawInterface unreadable = up("eth4", 5, {v4(192, 168, 5, 1)});
  unreadable.addressesReadable = false;
  std::vector<RawInterface> list = {
      down, loop, p2p, unreadable,
      up("docker0", 6, {v4(172, 17, 0, 1)}),
      up("eth5", 7, {v4(169, 254, 3, 4)}),
      up("eth6", 8, {v4(100, 64, 0, 1)}),
      up("eth7", 9, {mapped(192, 168, 7, 7), {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}}),
      up("eth8", 10, {v4(192, 168, 8, 9), v4(8, 8, 8, 8), v4(10, 1, 1, 1)}),
  };
  auto got = candidatesFrom(list, false);
  std::vector<Candidate> want = {
      {"eth7", 9, ip("192.168.7.7"), 50},
      {"eth8", 10, ip("10.1.1.1"), 50},
      {"eth8", 10, ip("192.168.8.9"), 50},
  };
  EXPECT_EQ(got, want);
}

TEST(NetifCandidates, NothingUsableIsAnEmptyList) {
  std::vector<RawInterface> list = {up("lo", 1, {v4(127, 0, 0, 1)}),
                                    up("eth0", 2, {v4(169, 254, 1, 1)})};
  EXPECT_TRUE(candidatesFrom(list, false).empty());
  EXPECT_TRUE(candidatesFrom({}, true).empty());
}

}  // namespace
}  // namespace kestrava::sysplatform::netif
