// TXT encoding limits, the announcement and browse packets, and which queries are answered.
#include "sysplatform/mdns/records.hpp"

#include <gtest/gtest.h>

#include "sysplatform/mdns/dns_message.hpp"
#include "sysplatform/mdns/service.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

// Checks the record layer by building packets from plain values, parsing them back with
// ParseMessage and comparing the fields, so a fault in either the builder or the parser shows up
// here. TXT encoding and decoding are checked directly on lists of strings. Query matching needs
// no packet at all: it takes a hand-filled Message and an Advertisement.
TEST(MdnsTXT, EncodesSortedAndSkipsLongPairs) {
  TXTMap txt = {{"b", "2"}, {"a", "1"}, {"long", std::string(251, 'x')},
                {"edge", std::string(250, 'y')}};
  // "long=" + 251 = 256 bytes: left out; "edge=" + 250 = 255 bytes: kept.
  EXPECT_EQ(encodeTXTStrings(txt),
            (std::vector<std::string>{"a=1", "b=2", "edge=" + std::string(250, 'y')}));
}

// "k=" plus 300 bytes is 302, over the limit, so no pair is left. The result is then one empty
// string and not an empty list, because a TXT record must hold at least one string.
TEST(MdnsTXT, AllTooLongGivesOneEmptyString) {
  EXPECT_EQ(encodeTXTStrings({{"k", std::string(300, 'v')}}), (std::vector<std::string>{""}));
  EXPECT_EQ(encodeTXTStrings({}), (std::vector<std::string>{""}));
}

TEST(MdnsTXT, DecodeRules) {
  // Strings without "=" or with nothing before it are dropped. The split is at the first "=", so
  // "b=x=y" gives "x=y"; a repeated key takes the later value, and "c=" keeps its key with an
  // empty value.
  EXPECT_EQ(decodeTXTStrings({"a=1", "", "noequals", "=v", "b=x=y", "a=2", "c="}),
            (TXTMap{{"a", "2"}, {"b", "x=y"}, {"c", ""}}));
}

TEST(MdnsAnnouncement, RecordsInOrderWithAddress) {
  // The instance name is trimmed and loses its dot, since a dot would split it into two DNS
  // labels: " My.PC " becomes "MyPC". The type is passed without its final dot and must come back
  // with one.
  auto packet = BuildAnnouncementPacket(120, " My.PC ", "_kestrava._tcp.local", "kestrava-ab12",
                                        4242, netif::IPv4Addr{{192, 168, 1, 20}}, {{"k", "v"}});
  ASSERT_TRUE(packet);
  auto msg = ParseMessage(*packet);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->flags, kFlagResponse | kFlagAuthoritative);
  ASSERT_EQ(msg->answers.size(), 3u);
  EXPECT_EQ(msg->answers[0].type, kTypePTR);
  EXPECT_EQ(msg->answers[0].name, "_kestrava._tcp.local.");
  EXPECT_EQ(msg->answers[0].target, "MyPC._kestrava._tcp.local.");
  EXPECT_EQ(msg->answers[1].type, kTypeSRV);
  EXPECT_EQ(msg->answers[1].name, "MyPC._kestrava._tcp.local.");
  EXPECT_EQ(msg->answers[1].port, 4242);
  EXPECT_EQ(msg->answers[1].target, "kestrava-ab12.local.");
  EXPECT_EQ(msg->answers[2].type, kTypeTXT);
  EXPECT_EQ(msg->answers[2].txt, (std::vector<std::string>{"k=v"}));
  for (const auto& rr : msg->answers) {
    EXPECT_EQ(rr.cls, kClassIN);
    EXPECT_EQ(rr.ttl, 120u);
  }
  ASSERT_EQ(msg->additionals.size(), 1u);
  EXPECT_EQ(msg->additionals[0].name, "kestrava-ab12.local.");
  EXPECT_EQ(msg->additionals[0].a, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
}

TEST(MdnsAnnouncement, NoAddressNoAdditionalAndFallbacks) {
  // A missing address and a default-constructed one must act alike: no A record is added.
  for (const auto& ip : {std::optional<netif::IPv4Addr>{}, std::optional(netif::IPv4Addr{})}) {
    auto packet = BuildAnnouncementPacket(0, "...", "_kestrava._tcp.local.", "", 1, ip, {});
    ASSERT_TRUE(packet);
    auto msg = ParseMessage(*packet);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->answers.size(), 3u);
    EXPECT_TRUE(msg->additionals.empty());
    EXPECT_EQ(msg->answers[0].target, "Kestrava._kestrava._tcp.local.");
    EXPECT_EQ(msg->answers[1].target, "kestrava-host.local.");
    EXPECT_EQ(msg->answers[2].txt, (std::vector<std::string>{""}));
    EXPECT_EQ(msg->answers[0].ttl, 0u);
  }
}

TEST(MdnsAnnouncement, OverlongServiceTypeIsNotBuilt) {
  std::string type;
  while (type.size() < 260) type += "_abcdefghij.";
  // Each label is 11 characters, well within DNS limits, but 22 repeats of 12 make 264, past the
  // 255 bytes a whole name may take.
  EXPECT_FALSE(BuildAnnouncementPacket(120, "x", type, "h", 1, {}, {}));
  EXPECT_FALSE(BuildBrowseQuery(type));
}

TEST(MdnsBrowse, OnePTRQuestion) {
  auto packet = BuildBrowseQuery("  _kestrava._tcp.local ");
  ASSERT_TRUE(packet);
  const std::vector<std::uint8_t> head(packet->begin(), packet->begin() + 12);
  // In the 12-byte DNS header only the question count, bytes 4 and 5, is not zero.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  auto msg = ParseMessage(*packet);
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->questions.size(), 1u);
  EXPECT_EQ(msg->questions[0].name, "_kestrava._tcp.local.");
  EXPECT_EQ(msg->questions[0].type, kTypePTR);
  EXPECT_EQ(msg->questions[0].cls, kClassIN);
}

TEST(MdnsQuery, MatchesServiceInstanceAndHostOnly) {
  Advertisement adv;
  adv.InstanceName = "Office PC";
  adv.ServiceType = "_kestrava._tcp.local.";
  adv.HostLabel = "kestrava-0011aabb";
  // Names compare without regard to case. "Office PC.local." fails because only the host label,
  // not the instance name, stands directly before "local.".
  const std::pair<std::string, bool> cases[] = {
      {"_KESTRAVA._tcp.local.", true},
      {"office pc._kestrava._tcp.local.", true},
      {"KESTRAVA-0011AABB.local.", true},
      {"_other._tcp.local.", false},
      {"Office PC.local.", false},
  };
  for (const auto& [name, match] : cases) {
    Message q;
    q.questions.push_back({name, 255, 0x8001});
    EXPECT_EQ(queryMatchesAdvertisement(q, adv), match) << name;
  }
  // One matching question is enough, even when it comes after an unrelated one.
  Message two;
  two.questions.push_back({"unrelated.local.", kTypeA, kClassIN});
  two.questions.push_back({"_kestrava._tcp.local.", kTypePTR, kClassIN});
  EXPECT_TRUE(queryMatchesAdvertisement(two, adv));
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
