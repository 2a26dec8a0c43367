// Joining records into peers: ingestion order, sender addresses, goodbyes, expiry, snapshot
// order and the limits on what a LAN peer can make the cache hold.
#include "sysplatform/mdns/peer_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrava::sysplatform::mdns {
namespace {

// Feeds hand-built mDNS responses to a PeerCache and compares its snapshots. Ingest joins PTR,
// SRV, TXT and A records into instances and tells whether anything changed, Snapshot lists the
// instances complete enough to use, and Expire drops those whose time is up. The time is an
// argument, so the tests add seconds to kNow and never wait. InstanceCount and HostCount also show
// entries that a snapshot leaves out, which the tests of the limits rely on.
constexpr std::string_view kType = "_kestrava._tcp.local.";
const common::TimePoint kNow = common::FromUnixMilli(1'700'000'000'000);
using netif::IPv4Addr;

// Takes the parse result unchecked, so pass only well-formed addresses.
IPv4Addr ip(std::string_view s) { return *IPv4Addr::Parse(s); }

// Common base of the record builders; port, target, strings and address keep their defaults until
// the caller sets them.
ResourceRecord rec(std::uint16_t type, std::string name, std::uint32_t ttl = 120) {
  ResourceRecord rr;
  rr.type = type;
  rr.cls = kClassIN;
  rr.name = std::move(name);
  rr.ttl = ttl;
  return rr;
}
// A PTR is owned by the service type and names the instance in its target, whereas SRV and TXT
// records are owned by the instance itself.
ResourceRecord ptrTo(std::string instance, std::uint32_t ttl = 120) {
  auto rr = rec(kTypePTR, std::string(kType), ttl);
  rr.target = std::move(instance) + "." + std::string(kType);
  return rr;
}
ResourceRecord srv(std::string instance, std::uint16_t port, std::string host,
                   std::uint32_t ttl = 120) {
  auto rr = rec(kTypeSRV, std::move(instance) + "." + std::string(kType), ttl);
  rr.port = port;
  rr.target = std::move(host);
  return rr;
}
ResourceRecord txt(std::string instance, std::vector<std::string> strings,
                   std::uint32_t ttl = 120) {
  auto rr = rec(kTypeTXT, std::move(instance) + "." + std::string(kType), ttl);
  rr.txt = std::move(strings);
  return rr;
}
ResourceRecord aRec(std::string host, IPv4Addr addr, std::uint32_t ttl = 120) {
  auto rr = rec(kTypeA, std::move(host), ttl);
  rr.a = addr.octets;
  return rr;
}
// Marks the message as a response; the second list goes into the additional section, where the
// first test puts its address records.
Message response(std::vector<ResourceRecord> answers, std::vector<ResourceRecord> extra = {}) {
  Message m;
  m.flags = kFlagResponse;
  m.answers = std::move(answers);
  m.additionals = std::move(extra);
  return m;
}

TEST(PeerCache, FullAnnouncementGivesOnePeer) {
  PeerCache cache{std::string(kType)};
  // The sender differs from the address in the A record, so the result shows which of the two was
  // taken.
  EXPECT_TRUE(cache.Ingest(response({ptrTo("Pixel"), srv("Pixel", 4000, "h1.local."),
                                     txt("Pixel", {"a=1"})},
                                    {aRec("h1.local.", ip("192.168.1.5"))}),
                           ip("192.168.1.99"), kNow));
  auto peers = cache.Snapshot(kNow);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].InstanceName, "Pixel");
  EXPECT_EQ(peers[0].ServiceType, kType);
  EXPECT_EQ(peers[0].HostTarget, "h1.local.");
  EXPECT_EQ(peers[0].Addr, ip("192.168.1.5"));  // the A record, not the sender
  EXPECT_EQ(peers[0].Port, 4000);
  EXPECT_EQ(peers[0].TXT, (TXTMap{{"a", "1"}}));
  // The records carry the default TTL of 120 seconds.
  EXPECT_EQ(peers[0].ExpiresAt, kNow + std::chrono::seconds(120));
  // The same packet again changes nothing.
  EXPECT_FALSE(cache.Ingest(response({ptrTo("Pixel"), srv("Pixel", 4000, "h1.local."),
                                      txt("Pixel", {"a=1"})},
                                     {aRec("h1.local.", ip("192.168.1.5"))}),
                            ip("192.168.1.99"), kNow));
}

TEST(PeerCache, NoAddressRecordTakesSender) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({srv("Mac", 5000, "mac.local."), txt("Mac", {"x=y"})}),
               ip("10.0.0.7"), kNow);
  auto peers = cache.Snapshot(kNow);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].Addr, ip("10.0.0.7"));
  // Without a sender and an address it is not complete.
  PeerCache other{std::string(kType)};
  other.Ingest(response({srv("Mac", 5000, "mac.local.")}), std::nullopt, kNow);
  EXPECT_TRUE(other.Snapshot(kNow).empty());
}

TEST(PeerCache, AddressRecordLaterReplacesSender) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({srv("Mac", 5000, "mac.local.")}), ip("10.0.0.7"), kNow);
  // The host name comes in another case and still matches. Moving from the sender's address to the
  // announced one counts as a change, even though no SRV came with it.
  EXPECT_TRUE(cache.Ingest(response({aRec("MAC.local.", ip("10.0.0.8"))}), ip("10.0.0.7"), kNow));
  EXPECT_EQ(cache.Snapshot(kNow).at(0).Addr, ip("10.0.0.8"));
}

TEST(PeerCache, AddressRecordsAreReadFirstWhateverTheirSection) {
  PeerCache cache{std::string(kType)};
  // The A record comes after the SRV in the packet yet is applied before it.
  cache.Ingest(response({srv("Mac", 5000, "mac.local."), aRec("mac.local.", ip("10.0.0.9"))}),
               ip("10.0.0.7"), kNow);
  EXPECT_EQ(cache.Snapshot(kNow).at(0).Addr, ip("10.0.0.9"));
}

TEST(PeerCache, PortZeroIsNeverReported) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({srv("Zero", 0, "z.local.")}), ip("10.0.0.7"), kNow);
  // The instance is held but not shown, so a count and a snapshot can differ.
  EXPECT_EQ(cache.InstanceCount(), 1u);
  EXPECT_TRUE(cache.Snapshot(kNow).empty());
}

TEST(PeerCache, GoodbyesRemoveAtOnce) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({ptrTo("A"), srv("A", 1, "a.local."), ptrTo("B"), srv("B", 2, "b.local.")}),
               ip("10.0.0.7"), kNow);
  ASSERT_EQ(cache.Snapshot(kNow).size(), 2u);
  // A PTR with TTL 0 takes the whole instance away, although its SRV record has time left.
  EXPECT_TRUE(cache.Ingest(response({ptrTo("A", 0)}), ip("10.0.0.7"), kNow));
  auto peers = cache.Snapshot(kNow);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].InstanceName, "B");
  // An SRV goodbye works too, and "b" removes the instance announced as "B".
  EXPECT_TRUE(cache.Ingest(response({srv("b", 2, "b.local.", 0)}), ip("10.0.0.7"), kNow));
  EXPECT_TRUE(cache.Snapshot(kNow).empty());
  // A goodbye for something unknown is no change; a TXT goodbye is ignored.
  EXPECT_FALSE(cache.Ingest(response({ptrTo("C", 0), txt("C", {"a=1"}, 0)}), ip("10.0.0.7"), kNow));
  EXPECT_EQ(cache.InstanceCount(), 0u);
}

TEST(PeerCache, AddressGoodbyeIsNotAChangeAndKeepsInstanceAddress) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({srv("A", 1, "a.local."), aRec("a.local.", ip("10.0.0.2"))}), std::nullopt,
               kNow);
  // The host entry goes, but the instance keeps the address it was given earlier. The snapshot
  // stays the same, so Ingest reports no change.
  EXPECT_FALSE(cache.Ingest(response({aRec("a.local.", ip("10.0.0.2"), 0)}), std::nullopt, kNow));
  EXPECT_EQ(cache.HostCount(), 0u);
  EXPECT_EQ(cache.Snapshot(kNow).at(0).Addr, ip("10.0.0.2"));
}

TEST(PeerCache, LastRecordDecidesExpiry) {
  PeerCache cache{std::string(kType)};
  cache.Ingest(response({srv("A", 1, "a.local.", 300), txt("A", {"k=v"}, 10)}), ip("10.0.0.2"),
               kNow);
  // The TXT record is applied after the SRV, and its 10 seconds replace the 300, so the longest
  // TTL does not win.
  EXPECT_EQ(cache.Snapshot(kNow).at(0).ExpiresAt, kNow + std::chrono::seconds(10));
  EXPECT_FALSE(cache.Expire(kNow + std::chrono::seconds(9)));
  // The limit itself counts as expired: at 9 seconds the instance stays, at exactly 10 it goes.
  EXPECT_TRUE(cache.Expire(kNow + std::chrono::seconds(10)));
  EXPECT_TRUE(cache.Snapshot(kNow).empty());
}

TEST(PeerCache, NamesOutsideTheServiceAreIgnored) {
  PeerCache cache{std::string(kType)};
  auto stray = rec(kTypeSRV, "x._other._tcp.local.");
  stray.port = 9;
  stray.target = "h.local.";
  auto bare = rec(kTypeSRV, std::string(kType));  // no instance label
  bare.port = 9;
  // The target does lie in the service, so only the owner name shows that this record is not for
  // this cache.
  auto otherPtr = rec(kTypePTR, "_other._tcp.local.");
  otherPtr.target = "y._kestrava._tcp.local.";
  // The name ends in the service type as plain text, so comparing endings without the dot would
  // invent an instance "x".
  auto glued = rec(kTypeSRV, "x_kestrava._tcp.local.");  // no "." before the type
  glued.port = 9;
  EXPECT_FALSE(cache.Ingest(response({stray, bare, otherPtr, glued}), ip("10.0.0.2"), kNow));
  // Counted as well as reported: an ignored record must not leave a half-filled instance that uses
  // up room.
  EXPECT_EQ(cache.InstanceCount(), 0u);
}

TEST(PeerCache, InstanceNameKeepsReceivedCaseAndLooksUpCaseless) {
  PeerCache cache{std::string(kType)};
  // The service type is in capitals too, so recognising it as well as finding the instance has to
  // ignore case.
  auto upper = rec(kTypeSRV, "Living Room._KESTRAVA._TCP.LOCAL.");
  upper.port = 7;
  upper.target = "lr.local.";
  // The lower-case TXT record joins the instance the SRV made and does not rename it.
  cache.Ingest(response({upper, txt("living room", {"n=1"})}), ip("10.0.0.3"), kNow);
  auto peers = cache.Snapshot(kNow);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].InstanceName, "Living Room");
  EXPECT_EQ(peers[0].TXT, (TXTMap{{"n", "1"}}));
}

TEST(PeerCache, SnapshotSortedByNameThenAddress) {
  PeerCache cache{std::string(kType)};
  // The packet lists "b" before "a", so the order below comes from sorting. The second SRV, for
  // "B", meets the instance already held as "b" and moves it from h2 to h3, hence the address
  // 10.0.0.5.
  cache.Ingest(response({srv("b", 1, "h2.local."), srv("B", 1, "h3.local."), srv("a", 1, "h1.local."),
                         aRec("h1.local.", ip("10.0.0.9")), aRec("h2.local.", ip("10.0.0.1")),
                         aRec("h3.local.", ip("10.0.0.5"))}),
               std::nullopt, kNow);
  auto peers = cache.Snapshot(kNow);
  std::vector<std::string> names;
  for (const auto& p : peers) names.push_back(p.InstanceName);
  // "B" and "b" are different instances only when the cache keys differ; here they are one
  // instance (case-insensitive), named as first received.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(peers[1].HostTarget, "h3.local.");
  EXPECT_EQ(peers[1].Addr, ip("10.0.0.5"));
}

TEST(PeerCache, BoundedAgainstFloods) {
  PeerCache cache{std::string(kType)};
  // No sender is given, so the limits on the whole cache are what stops the loop, which runs ten
  // names past the instance limit.
  for (std::size_t i = 0; i < kMaxInstances + 10; ++i) {
    cache.Ingest(response({srv("n" + std::to_string(i), 1, "h" + std::to_string(i) + ".local."),
                           aRec("h" + std::to_string(i) + ".local.", ip("10.0.0.2"))}),
                 std::nullopt, kNow);
  }
  EXPECT_EQ(cache.InstanceCount(), kMaxInstances);
  EXPECT_EQ(cache.HostCount(), kMaxHostAddrs);
  // Known instances still update once full.
  EXPECT_TRUE(cache.Ingest(response({srv("n0", 2, "h0.local.")}), std::nullopt, kNow));
}

// One host inventing names gets its share of the cache and no more: a device heard later, from
// another address, still enters, and the flooder's share frees as its instances leave.
TEST(PeerCache, OneSenderHoldsOnlyItsShare) {
  PeerCache cache{std::string(kType)};
  const auto flooder = ip("10.0.0.66");
  // Each name brings a PTR and an SRV but counts as one instance. The start index lets later calls
  // bring names from another range.
  const auto flood = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      const std::string name = "fake" + std::to_string(i);
      cache.Ingest(response({ptrTo(name), srv(name, 9, name + ".local.")}), flooder, kNow);
    }
  };
  // Offers four times the share, so three quarters of the names have to be turned away.
  flood(0, kMaxInstancesPerSender * 4);
  EXPECT_EQ(cache.InstanceCount(), kMaxInstancesPerSender);
  // A name the flooder already holds still updates.
  EXPECT_TRUE(cache.Ingest(response({srv("fake0", 10, "fake0.local.")}), flooder, kNow));

  // The flooder is at its limit here, yet a new sender gets in, because the share is counted per
  // sender address.
  EXPECT_TRUE(cache.Ingest(response({ptrTo("Pixel"), srv("Pixel", 4000, "pixel.local.")}),
                           ip("10.0.0.7"), kNow));
  const auto peers = cache.Snapshot(kNow);
  ASSERT_EQ(peers.size(), kMaxInstancesPerSender + 1);
  EXPECT_TRUE(std::any_of(peers.begin(), peers.end(), [&](const PeerService& p) {
    return p.InstanceName == "Pixel" && p.Addr == ip("10.0.0.7");
  }));

  // A goodbye and an expiry each give a place back to the flooder, and only that many.
  EXPECT_TRUE(cache.Ingest(response({ptrTo("fake0", 0)}), flooder, kNow));
  // The goodbye freed one place and three names ask for it. One gets in, so the count is the
  // flooder's full share plus Pixel.
  flood(1000, 3);
  EXPECT_EQ(cache.InstanceCount(), kMaxInstancesPerSender + 1);
  // One second past the default TTL of 120, so Pixel leaves along with the invented names.
  EXPECT_TRUE(cache.Expire(kNow + std::chrono::seconds(121)));
  EXPECT_EQ(cache.InstanceCount(), 0u);
  // Expiry has to hand back the sender's places as well; if it removed only the instances, the
  // flooder's count would stay full and nothing could enter now. With Pixel gone, the total is
  // exactly one share.
  flood(2000, kMaxInstancesPerSender + 5);
  EXPECT_EQ(cache.InstanceCount(), kMaxInstancesPerSender);
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
