// Discovery's table rules: collision suffixes, platform names, filters, folding with dead
// endpoints and probes, sort order, trusted-first order and the advertisement's TXT record.
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "quicktransfer/discovery/discovery.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace mdns = sysplatform::mdns;
using sysplatform::netif::IPv4Addr;

const std::string kOwnCert(64, 'a');
const std::string kOwnID = "11111111-2222-3333-4444-555555555555";
const std::string kCertB(64, 'b');
const std::string kCertC(64, 'c');
const common::TimePoint kT0 = common::FromUnixMilli(1'700'000'000'000);

mdns::PeerService service(std::string instance, std::string addr, std::uint16_t port,
                          mdns::TXTMap txt, common::TimePoint expires = kT0) {
  mdns::PeerService s;
  s.InstanceName = std::move(instance);
  s.ServiceType = "_kestrava._tcp.local.";
  s.HostTarget = "h.local.";
  // The parse result is dereferenced unchecked, so a caller must pass a well-formed dotted IPv4
  // address.
  s.Addr = *IPv4Addr::Parse(addr);
  s.Port = port;
  s.TXT = std::move(txt);
  s.ExpiresAt = expires;
  return s;
}

// Builds a record that passes the filters as it stands, so a test can spoil one key at a time and
// know which rule reacted. The role is "mac" although the os is "windows"; the platform shown for
// such a peer comes from the os key.
mdns::TXTMap macTXT(std::string cert, std::string id = "dev-b") {
  return {{"protocol", "kbp1"}, {"tls", "1"},     {"role", "mac"},
          {"quick", "1"},       {"os", "windows"}, {"certificate_sha256", std::move(cert)},
          {"device_id", std::move(id)}, {"name", "Desk"}, {"batch", "1"}, {"folders", "1"}};
}

// Takes the map by value, so the caller's base record stays unchanged and calls can be nested. An
// empty optional removes the key altogether, which is a different case from a key with another
// value.
mdns::TXTMap with(mdns::TXTMap txt, const std::string& key, std::optional<std::string> value) {
  if (value) {
    txt[key] = *value;
  } else {
    txt.erase(key);
  }
  return txt;
}

TEST(DiscoveryRules, CollisionSuffix) {
  // Each row holds the input, the expected base and the expected generation, where 1 means that no
  // suffix was recognised. A suffix counts if it ends the trimmed text, follows a space and some
  // base text, and holds a plain number of at least 2. So "My (Phone) (2)" loses just its last
  // group, while "Pixel (1)" keeps its text. 99999999999 is too large for a 32-bit int, and that
  // text also stays whole with generation 1.
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"Pixel (3)", "Pixel", 3},       {"  Pixel (12)  ", "Pixel", 12},
      {"Pixel (1)", "Pixel (1)", 1},   {"Pixel(3)", "Pixel(3)", 1},
      {"Pixel (0)", "Pixel (0)", 1},   {"(3)", "(3)", 1},
      {" (3)", "(3)", 1},              {"Pixel (x)", "Pixel (x)", 1},
      {"Pixel ()", "Pixel ()", 1},     {"Pixel (-2)", "Pixel (-2)", 1},
      {"My (Phone) (2)", "My (Phone)", 2}, {"Pixel  (2)", "Pixel", 2},
      {"Pixel (2) x", "Pixel (2) x", 1},   {"Pixel (99999999999)", "Pixel (99999999999)", 1},
      {"", "", 1},
  };
  for (const auto& [in, base, gen] : cases) {
    auto [gotBase, gotGen] = stripBonjourCollisionSuffix(in);
    // The quotes in the failure message make leading and trailing spaces visible.
    EXPECT_EQ(gotBase, base) << "'" << in << "'";
    EXPECT_EQ(gotGen, gen) << "'" << in << "'";
  }
}

TEST(DiscoveryRules, PlatformNames) {
  // The roles "android" and "ios" settle the platform alone, so "ios" with os "windows" is still
  // iOS. For "mac" the os value decides, compared without regard to case, and a missing or unknown
  // value such as "plan9" falls back to macOS.
  const std::tuple<std::string_view, std::optional<std::string_view>, std::string_view> cases[] = {
      {"android", std::nullopt, "Android"}, {"ios", "windows", "iOS"},
      {"mac", "iOS", "iOS"},                {"mac", "IPADOS", "iPadOS"},
      {"mac", "linux", "Linux"},            {"mac", "Windows", "Windows"},
      {"mac", "darwin", "macOS"},           {"mac", std::nullopt, "macOS"},
      {"mac", "plan9", "macOS"},
  };
  for (const auto& [role, os, platform] : cases) {
    mdns::TXTMap txt{{"role", std::string(role)}};
    if (os) txt["os"] = std::string(*os);
    EXPECT_EQ(platformFromTXT(txt), platform) << role << "/" << os.value_or("-");
  }
}

TEST(DiscoveryRules, Filters) {
  const mdns::TXTMap good = macTXT(kCertB);
  // An android record needs "guest" but no "quick"; a mac record needs "quick". The table below
  // breaks each of these conditions separately.
  const mdns::TXTMap android = {{"protocol", "kbp1"}, {"tls", "1"}, {"role", "android"},
                                {"guest", "1"}, {"certificate_sha256", kCertC}};
  struct Case {
    std::string why;
    mdns::TXTMap txt;
    std::string addr;
    bool accepted;
  };
  // The rejected rows each change one thing in a record that is otherwise accepted. The 'g'
  // fingerprint has the right length, so it reaches the digit check, while the 63-digit one has
  // valid digits and fails on length. The accepted addresses cover the three private ranges: 10/8,
  // 172.16/12 and 192.168/16.
  const Case cases[] = {
      {"good mac", good, "192.168.1.5", true},
      {"good android", android, "10.1.2.3", true},
      {"good ios without quick", with(with(good, "role", "ios"), "quick", std::nullopt),
       "172.16.0.9", true},
      {"other protocol", with(good, "protocol", "kbp2"), "192.168.1.5", false},
      {"no tls", with(good, "tls", std::nullopt), "192.168.1.5", false},
      {"tls 0", with(good, "tls", "0"), "192.168.1.5", false},
      {"unknown role", with(good, "role", "tv"), "192.168.1.5", false},
      {"role in upper case", with(good, "role", "MAC"), "192.168.1.5", false},
      {"mac without quick", with(good, "quick", std::nullopt), "192.168.1.5", false},
      {"android without guest", with(android, "guest", "0"), "192.168.1.5", false},
      {"short fingerprint", with(good, "certificate_sha256", std::string(63, 'b')), "192.168.1.5",
       false},
      {"upper-case fingerprint", with(good, "certificate_sha256", std::string(64, 'B')),
       "192.168.1.5", true},
      {"non-hex fingerprint", with(good, "certificate_sha256", std::string(64, 'g')),
       "192.168.1.5", false},
      {"own fingerprint", with(good, "certificate_sha256", kOwnCert), "192.168.1.5", false},
      // Another user account on this computer: the machine's device id, its own fingerprint.
      {"own device id, other fingerprint", with(good, "device_id", kOwnID), "192.168.1.5", true},
      {"link-local address", good, "169.254.1.1", false},
      {"public address", good, "8.8.8.8", false},
      {"carrier-grade address", good, "100.64.0.1", false},
  };
  for (const auto& c : cases) {
    // The call passes this device's fingerprint but not its device id, so the fingerprint is what
    // marks a record as its own.
    auto cand = candidateFromService(service("X", c.addr, 4000, c.txt), kOwnCert);
    EXPECT_EQ(cand.has_value(), c.accepted) << c.why;
  }
}

TEST(DiscoveryRules, CandidateFields) {
  auto c = candidateFromService(service("Desk (2)", "192.168.1.5", 4000, macTXT(kCertB), kT0),
                                kOwnCert);
  // A failed ASSERT leaves the test here, before the arrow operator below would dereference an
  // empty optional.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->peer, (NearbyPeer{"dev-b", "Desk", "192.168.1.5", 4000, "Windows", kCertB, true,
                                 true}));
  // The generation comes from the instance name "Desk (2)", while the peer's name above is the
  // plain "Desk" without the number.
  EXPECT_EQ(c->collisionGen, 2);
  EXPECT_EQ(c->endpointKey, "192.168.1.5:4000");
  EXPECT_EQ(c->expiresAt, kT0);

  // No device id: the first 16 digits of the fingerprint. No name: the base, then the instance.
  auto bare = with(with(with(with(macTXT("0123456789abcdef" + std::string(48, 'e')), "device_id",
                                  std::nullopt),
                             "name", "   "),
                        "batch", "0"),
                   "folders", std::nullopt);
  // The TXT name is three spaces and counts as missing, so the name comes from the instance:
  // "Office (3)" is stripped to "Office". The batch key is "0" and the folders key is absent, and
  // both must read as unsupported.
  auto d = candidateFromService(service("Office (3)", "10.0.0.2", 1, bare), kOwnCert);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->peer.ID, "0123456789abcdef");
  EXPECT_EQ(d->peer.Name, "Office");
  EXPECT_FALSE(d->peer.SupportsBatch);
  EXPECT_FALSE(d->peer.SupportsFolders);
  auto e = candidateFromService(service(" (3)", "10.0.0.2", 1, bare), kOwnCert);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->peer.Name, "(3)");  // no suffix: the trimmed whole text is the base
  auto f = candidateFromService(service("  ", "10.0.0.2", 1, bare), kOwnCert);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->peer.Name, "  ");  // base empty: the instance name as received

  // Android supports batches and folders whatever its TXT says.
  mdns::TXTMap android = {{"protocol", "kbp1"}, {"tls", "1"}, {"role", "android"},
                          {"guest", "1"}, {"certificate_sha256", kCertC}};
  auto g = candidateFromService(service("Pixel", "10.0.0.3", 9, android), kOwnCert);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->peer.SupportsBatch);
  EXPECT_TRUE(g->peer.SupportsFolders);
  EXPECT_EQ(g->peer.Platform, "Android");
}

// Builds a candidate directly, bypassing the filters, so the fold tests control generation, expiry
// and endpoint independently. The defaults make candidates tie on generation and expiry unless a
// test says otherwise.
mdnsCandidate cand(std::string id, std::string name, std::string cert, std::string host, int port,
                   int gen = 1, common::TimePoint expires = kT0) {
  mdnsCandidate c;
  // The host is copied here, not moved like its neighbours, because the endpoint key below still
  // needs it.
  c.peer = NearbyPeer{std::move(id), std::move(name), host, port, "Android", std::move(cert),
                      true, true};
  c.collisionGen = gen;
  c.expiresAt = expires;
  // This "host:port" text is the same form that the dead-endpoint set and the probe list use, so
  // the three can be compared as strings.
  c.endpointKey = host + ":" + std::to_string(port);
  return c;
}

TEST(DiscoveryFold, CollisionSuffixWinsWithinAFingerprint) {
  // The second argument is the set of endpoints believed dead, empty here. Generation 2 beats
  // generation 1, and with two endpoints in the group both are handed out for probing, the winner
  // included.
  auto r = foldCandidates({cand("p", "Pixel", kCertB, "10.0.0.1", 1000, 1),
                           cand("p", "Pixel Two", kCertB, "10.0.0.2", 1000, 2)},
                          {});
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].Name, "Pixel Two");
  EXPECT_EQ(r.peers[0].Host, "10.0.0.2");
  EXPECT_EQ(r.probes, (std::vector<std::string>{"10.0.0.1:1000", "10.0.0.2:1000"}));
}

TEST(DiscoveryFold, OrderGenThenExpiryThenPort) {
  const auto later = kT0 + std::chrono::seconds(5);
  // Generations tie, so the later expiry picks B although it has the lowest port. If the port were
  // compared before the expiry, C with 2000 would win.
  auto r = foldCandidates({cand("p", "A", kCertB, "10.0.0.1", 1000, 1, kT0),
                           cand("p", "B", kCertB, "10.0.0.2", 900, 1, later),
                           cand("p", "C", kCertB, "10.0.0.3", 2000, 1, kT0)},
                          {});
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].Name, "B");
  // Generation and expiry are equal here, which leaves the higher port, 2000, to decide.
  auto byPort = foldCandidates({cand("p", "A", kCertB, "10.0.0.1", 1000),
                                cand("p", "C", kCertB, "10.0.0.1", 2000)},
                               {});
  EXPECT_EQ(byPort.peers.at(0).Name, "C");
}

TEST(DiscoveryFold, DeadEndpointsStepAsideButNeverEmptyAGroup) {
  // "Old" has the higher generation but a dead endpoint, so "New" is chosen. The remaining
  // endpoint is still probed, since the group started with two.
  auto r = foldCandidates({cand("p", "Old", kCertB, "10.0.0.1", 1000, 2),
                           cand("p", "New", kCertB, "10.0.0.2", 1000, 1)},
                          {"10.0.0.1:1000"});
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].Name, "New");
  EXPECT_EQ(r.probes, (std::vector<std::string>{"10.0.0.2:1000"}));
  // With both endpoints dead the whole group is considered again and generation 2 wins, so the
  // device stays listed. Dead endpoints are not offered for probing, which leaves the list empty.
  auto allDead = foldCandidates({cand("p", "Old", kCertB, "10.0.0.1", 1000, 2),
                                 cand("p", "New", kCertB, "10.0.0.2", 1000, 1)},
                                {"10.0.0.1:1000", "10.0.0.2:1000"});
  ASSERT_EQ(allDead.peers.size(), 1u);
  EXPECT_EQ(allDead.peers[0].Name, "Old");
  EXPECT_TRUE(allDead.probes.empty());
  // One endpoint only: nothing to probe even when it is doubtful.
  auto single = foldCandidates({cand("p", "Solo", kCertB, "10.0.0.1", 1000)}, {"10.0.0.1:1000"});
  EXPECT_EQ(single.peers.size(), 1u);
  EXPECT_TRUE(single.probes.empty());
}

TEST(DiscoveryFold, SameIDDifferentFingerprintsFoldToo) {
  // The shared id joins the two candidates even though their fingerprints differ. Generations tie,
  // and the second expires one second later, so its fingerprint is the one kept.
  auto r = foldCandidates({cand("same", "Reinstalled", kCertB, "10.0.0.1", 1000, 1, kT0),
                           cand("same", "Reinstalled", kCertC, "10.0.0.1", 1001, 1,
                                kT0 + std::chrono::seconds(1))},
                          {});
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].CertSHA256, kCertC);
  EXPECT_EQ(r.probes, (std::vector<std::string>{"10.0.0.1:1000", "10.0.0.1:1001"}));
}

TEST(DiscoveryFold, SortedByLowerCaseNameThenID) {
  // Ids and fingerprints all differ, so nothing folds and just the order is tested. "Alpha" and
  // "alpha" are equal in lower case, so id "a" comes before "b". A plain byte comparison would put
  // "Zed" ahead of "alpha".
  auto r = foldCandidates({cand("z", "beta", std::string(64, '1'), "10.0.0.1", 1),
                           cand("b", "Alpha", std::string(64, '2'), "10.0.0.2", 1),
                           cand("a", "alpha", std::string(64, '3'), "10.0.0.3", 1),
                           cand("c", "Zed", std::string(64, '4'), "10.0.0.4", 1)},
                          {});
  std::vector<std::string> ids;
  for (const auto& p : r.peers) ids.push_back(p.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "z", "c"}));
}

TEST(DiscoveryRules, TrustedFirstKeepsNameOrder) {
  // The list arrives already in name order. Only Bert's fingerprint is in the trusted list, so
  // Bert moves to the front while Anna and Cleo keep their relative order.
  std::vector<NearbyPeer> peers = {{"1", "Anna", "", 0, "", std::string(64, '1'), false, false},
                                   {"2", "Bert", "", 0, "", std::string(64, '2'), false, false},
                                   {"3", "Cleo", "", 0, "", std::string(64, '3'), false, false}};
  std::vector<TrustedPeer> trusted = {{std::string(64, '2'), "Bert", "Android", 0}};
  auto out = trustedFirst(peers, trusted);
  std::vector<std::string> names;
  for (const auto& p : out) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Bert", "Anna", "Cleo"}));
}

TEST(DiscoveryRules, AdvertisementRecord) {
  // The name is trimmed and loses its dot, the character that separates labels in a written DNS
  // name. The upper-case fingerprint must come out in lower case in the TXT record.
  auto adv = buildAdvertisement("  My.Desk  ", "0123456789ab", std::string(64, 'F'), 4321,
                                IPv4Addr{{192, 168, 1, 20}});
  EXPECT_EQ(adv.InstanceName, "MyDesk");
  EXPECT_EQ(adv.ServiceType, "_kestrava._tcp.local.");
  // The label takes the first eight characters of the device id, "01234567" out of "0123456789ab".
  // A shorter id such as "abc" below is used whole.
  EXPECT_EQ(adv.HostLabel, "kestrava-01234567");
  EXPECT_EQ(adv.Port, 4321);
  EXPECT_EQ(adv.IPv4, (IPv4Addr{{192, 168, 1, 20}}));
  const mdns::TXTMap want = {
      {"protocol", "kbp1"},  {"gateway_version", std::string(common::kAppVersion)},
      {"tls", "1"},          {"role", "mac"},
      {"os", "windows"},     {"guest", "1"},
      {"quick", "1"},        {"batch", "1"},
      {"folders", "1"},      {"device_id", "0123456789ab"},
      {"name", "MyDesk"},    {"certificate_sha256", std::string(64, 'f')},
  };
  // Comparing whole maps also catches an unexpected extra key, not just a missing or wrong one.
  EXPECT_EQ(adv.TXT, want);
  // After a name collision the instance name carries the suffix; the TXT name stays the name.
  auto second = buildAdvertisement("  My.Desk  ", "0123456789ab", kOwnCert, 1, std::nullopt, 2);
  EXPECT_EQ(second.InstanceName, "MyDesk (2)");
  EXPECT_EQ(second.TXT.at("name"), "MyDesk");
  // Removing the dots from "..." leaves nothing, so the default name takes over.
  auto fallback = buildAdvertisement("...", "abc", kOwnCert, 1, std::nullopt);
  EXPECT_EQ(fallback.InstanceName, "Kestrava Desktop");
  EXPECT_EQ(fallback.HostLabel, "kestrava-abc");
  EXPECT_EQ(fallback.IPv4, std::nullopt);
}

// Two devices announcing one instance name: the one whose fingerprint sorts higher yields, so
// exactly one of them moves on, whoever hears the other first.
TEST(DiscoveryRules, NameCollisionYieldsByFingerprint) {
  struct Case {
    std::string why;
    std::vector<mdns::PeerService> services;
    std::string ownCert;
    int gen;
    int want;
  };
  const std::string kLow(64, '1');
  const std::string kHigh(64, 'e');
  // A wanted value equal to the generation means this device keeps its name; one more means it
  // yields. The upper-case row guards the comparison: 'F' sorts before 'e' as a byte, so without
  // folding case this device would yield to a fingerprint that is really higher. A fingerprint
  // that is unusable, or equal to its own, causes no move.
  const Case cases[] = {
      {"nobody else", {}, kHigh, 1, 1},
      {"another name", {service("Other", "10.0.0.2", 1, macTXT(kLow))}, kHigh, 1, 1},
      {"same name, lower fingerprint: this device yields",
       {service("Desk", "10.0.0.2", 1, macTXT(kLow))}, kHigh, 1, 2},
      {"same name in another case", {service("DESK", "10.0.0.2", 1, macTXT(kLow))}, kHigh, 1, 2},
      {"same name, higher fingerprint: the other yields",
       {service("Desk", "10.0.0.2", 1, macTXT(kHigh))}, kLow, 1, 1},
      {"same name, upper-case higher fingerprint",
       {service("Desk", "10.0.0.2", 1, macTXT(std::string(64, 'F')))}, kHigh, 1, 1},
      {"this device's own record", {service("Desk", "10.0.0.2", 1, macTXT(kHigh))}, kHigh, 1, 1},
      {"no usable fingerprint", {service("Desk", "10.0.0.2", 1, macTXT("xyz"))}, kHigh, 1, 1},
      {"already second, collides again",
       {service("Desk (2)", "10.0.0.2", 1, macTXT(kLow))}, kHigh, 2, 3},
  };
  for (const auto& c : cases) {
    // The name under test is the one announced at the current generation, so "Desk (2)" collides
    // at generation 2 and leads to 3. Instance names are compared, not TXT names: the "Other"
    // service also carries the TXT name "Desk" and does not collide.
    EXPECT_EQ(nextCollisionGen(c.services, instanceNameFor("Desk", c.gen), c.ownCert, c.gen), c.want)
        << c.why;
  }
}

TEST(DiscoveryRules, ProbeRefusesMalformedEndpoints) {
  // The rows cover a missing, empty, zero or oversized port, a host name instead of an address,
  // and trailing text. Cut to 16 bits, 70000 would become port 4464, and a parser that stops at
  // the first non-digit would read "80x" as 80.
  for (const std::string ep : {"", "10.0.0.1", "10.0.0.1:", "10.0.0.1:0", "10.0.0.1:70000",
                               "host:80", "10.0.0.1:80x"}) {
    EXPECT_FALSE(probeTCP(ep, std::chrono::milliseconds(10))) << ep;
  }
}

TEST(DiscoveryRules, FindNearbyPeerByIDThenName) {
  auto peer = [](std::string id, std::string name) {
    NearbyPeer p;
    p.ID = std::move(id);
    p.Name = std::move(name);
    return p;
  };
  // "Desk" is also the id of another device: the id wins. Two devices share "Twin".
  const std::vector<NearbyPeer> peers = {peer("id-1", "Desk"), peer("Desk", "Laptop"),
                                         peer("id-3", "Twin"), peer("id-4", "Twin"),
                                         peer("id-5", "Pixel"), peer("id-6", "pixel")};
  struct Case {
    std::string query;
    std::string wantID;  // empty: an error
    std::string wantError;
  };
  // Matching goes in steps: exact id, then exact name, then name without regard to case. "Laptop"
  // yields the id "Desk" because that is the id of the device so named. "PIXEL" has no exact match
  // and fits both "Pixel" and "pixel", so it is refused rather than resolved to either one.
  const Case cases[] = {
      {"id-3", "id-3", ""},
      {"Desk", "Desk", ""},
      {"Laptop", "Desk", ""},
      {"laptop", "Desk", ""},
      {"Pixel", "id-5", ""},  // an exact name is preferred over a case-insensitive pair
      {"PIXEL", "", "2 nearby devices are named \"PIXEL\"; give the id instead"},
      {"Twin", "", "2 nearby devices are named \"Twin\"; give the id instead"},
      {"Phone", "", "no nearby device \"Phone\" found"},
      {"", "", "no nearby device \"\" found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto got = FindNearbyPeer(peers, c.query);
    if (c.wantID.empty()) {
      // The error may be read only from a failed result, so an unexpected success must end the
      // test here. The ASSERT in the other branch protects access to the value in the same way.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantError);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->ID, c.wantID);
    }
  }
  EXPECT_FALSE(FindNearbyPeer({}, "Desk"));
}

}  // namespace
}  // namespace kestrava::quicktransfer
