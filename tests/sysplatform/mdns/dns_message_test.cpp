// The DNS packer's compression and limits, and the parser's bounds on hostile packets.
#include "sysplatform/mdns/dns_message.hpp"

#include <gtest/gtest.h>

namespace kestrava::sysplatform::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives PackMessage with messages built from records, and ParseMessage with packets written byte
// by byte. Packing is checked by a round trip, by the exact size of a compressed message, and by
// names and TXT strings at their limits and one byte over. Parsing must refuse packets whose
// pointers, lengths or counts do not agree with their bytes, yet accept chained pointers and
// record types it does not know.
ResourceRecord ptr(std::string name, std::string target, std::uint32_t ttl = 120) {
  ResourceRecord rr;
  rr.name = std::move(name);
  rr.type = kTypePTR;
  rr.cls = kClassIN;
  rr.ttl = ttl;
  rr.target = std::move(target);
  return rr;
}

// Builds the 12-byte header with id 0: the flags, high byte first, then the four counts. Only the
// low byte of a count is filled in, so a count above 255 has to be patched in afterwards.
Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0,
             std::uint16_t ar = 0) {
  return {0, 0, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags),
          0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an),
          0, static_cast<std::uint8_t>(ns), 0, static_cast<std::uint8_t>(ar)};
}

TEST(DnsMessage, RoundTripsEveryRecordType) {
  Message msg;
  msg.id = 7;
  msg.flags = kFlagResponse | kFlagAuthoritative;
  msg.questions.push_back({"_kestrava._tcp.local.", kTypePTR, kClassIN});
  msg.answers.push_back(ptr("_kestrava._tcp.local.", "My PC._kestrava._tcp.local."));
  ResourceRecord srv;
  // The blank belongs to the first label, since only full stops separate labels.
  srv.name = "My PC._kestrava._tcp.local.";
  srv.type = kTypeSRV;
  srv.cls = kClassIN;
  srv.ttl = 120;
  srv.port = 40123;
  srv.target = "kestrava-1234abcd.local.";
  msg.answers.push_back(srv);
  ResourceRecord txt;
  txt.name = srv.name;
  txt.type = kTypeTXT;
  txt.cls = kClassIN;
  txt.ttl = 120;
  // The empty string in the middle has to come back as an entry of its own and must not end the
  // list.
  txt.txt = {"a=1", "", "b=two"};
  msg.answers.push_back(txt);
  ResourceRecord a;
  a.name = "kestrava-1234abcd.local.";
  a.type = kTypeA;
  a.cls = kClassIN;
  // Zero is a real TTL, used in mDNS to withdraw a record, so it has to survive the trip as well.
  a.ttl = 0;
  a.a = {192, 168, 1, 20};
  msg.additionals.push_back(a);

  auto packed = PackMessage(msg);
  ASSERT_TRUE(packed) << packed.error().Text();
  // The service type and host name recur in this message, so the parser has to expand pointers to
  // return the full names compared below.
  auto back = ParseMessage(*packed);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->id, 7);
  // The response bit 0x8000 and the authoritative bit 0x0400 together.
  EXPECT_EQ(back->flags, 0x8400);
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].name, "_kestrava._tcp.local.");
  ASSERT_EQ(back->answers.size(), 3u);
  EXPECT_EQ(back->answers[0].target, "My PC._kestrava._tcp.local.");
  EXPECT_EQ(back->answers[1].port, 40123);
  EXPECT_EQ(back->answers[1].target, "kestrava-1234abcd.local.");
  EXPECT_EQ(back->answers[2].txt, (std::vector<std::string>{"a=1", "", "b=two"}));
  ASSERT_EQ(back->additionals.size(), 1u);
  EXPECT_EQ(back->additionals[0].a, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
  EXPECT_EQ(back->additionals[0].ttl, 0u);
}

TEST(DnsMessage, CompressesRepeatedSuffixes) {
  Message msg;
  msg.answers.push_back(ptr("_kestrava._tcp.local.", "X._kestrava._tcp.local."));
  auto packed = PackMessage(msg);
  ASSERT_TRUE(packed);
  // header 12 + owner (10+5+6+1 = 22 bytes) + type/class/ttl/len 10 + target "X" label 2 +
  // pointer 2 back to offset 12.
  ASSERT_EQ(packed->size(), 12u + 22u + 10u + 4u);
  // The two top bits of 0xC0 mark a pointer and the other 14 bits hold the offset, here 12, where
  // the owner name starts right after the header.
  EXPECT_EQ((*packed)[packed->size() - 2], 0xC0);
  EXPECT_EQ((*packed)[packed->size() - 1], 12);
}

TEST(DnsMessage, PackRefusesNamesThatDoNotFit) {
  struct Case {
    std::string name;
    std::string why;
  };
  // A label's length has six bits, so 63 is the most it can say; 64 would be 0x40 and set one of
  // the two bits that tell labels from pointers.
  const Case cases[] = {
      {std::string(64, 'a') + ".local.", "label over 63 bytes"},
      {"a..local.", "empty label"},
      {"no-final-dot", "not fully qualified"},
      {std::string(), "empty"},
  };
  for (const auto& c : cases) {
    Message msg;
    msg.questions.push_back({c.name, kTypePTR, kClassIN});
    EXPECT_FALSE(PackMessage(msg)) << c.why;
  }
  // 256 bytes of text fail, 255 pack.
  std::string longName;
  while (longName.size() < 250) longName += std::string(49, 'x') + ".";
  // The loop adds 50 bytes five times, giving 250, and "abcd." brings that to 255. The limit
  // counts the text with its final stop, so "abcde." makes 256 and is refused.
  std::string fits = longName.substr(0, 250) + "abcd.";  // 255 bytes
  ASSERT_EQ(fits.size(), 255u);
  Message ok;
  ok.questions.push_back({fits, kTypePTR, kClassIN});
  EXPECT_TRUE(PackMessage(ok));
  Message tooLong;
  tooLong.questions.push_back({longName.substr(0, 250) + "abcde.", kTypePTR, kClassIN});
  EXPECT_FALSE(PackMessage(tooLong));
}

TEST(DnsMessage, PackRefusesLongTXTString) {
  Message msg;
  ResourceRecord txt;
  txt.name = "x.local.";
  txt.type = kTypeTXT;
  // A TXT string carries its length in a single byte, so 255 is the longest that can be written.
  txt.txt = {std::string(256, 'a')};
  msg.answers.push_back(txt);
  EXPECT_FALSE(PackMessage(msg));
  msg.answers[0].txt = {std::string(255, 'a')};
  EXPECT_TRUE(PackMessage(msg));
}

struct BadPacket {
  std::string why;
  Bytes bytes;
};

TEST(DnsMessage, ParserRejectsHostilePackets) {
  std::vector<BadPacket> cases;
  cases.push_back({"short header", {0, 0, 0}});
  {
    // The question's name starts at offset 12, so a pointer to 12 leads back to itself; following
    // it without a bound would never end.
    Bytes b = header(0, 1, 0);
    b.insert(b.end(), {0xC0, 12, 0, 12, 0, 1});  // pointer to itself
    cases.push_back({"self pointer", b});
  }
  {
    // Offset 14 is the high byte of the type, a zero, which would read as a valid root name. The
    // packet is refused only because pointers must lead backwards.
    Bytes b = header(0, 1, 0);
    b.insert(b.end(), {0xC0, 14, 0, 12, 0, 1});  // pointer forwards
    cases.push_back({"forward pointer", b});
  }
  {
    // The length byte promises five bytes and two follow.
    Bytes b = header(0, 1, 0);
    b.insert(b.end(), {5, 'a', 'b'});  // label longer than the packet
    cases.push_back({"truncated label", b});
  }
  {
    // The top bits 01 mean neither a plain label nor a pointer, so the byte must not be taken as a
    // length of 64.
    Bytes b = header(0, 1, 0);
    b.insert(b.end(), {0x40, 'a', 0, 0, 12, 0, 1});  // extended label type
    cases.push_back({"label type 01", b});
  }
  {
    // Five labels of 1 + 63 bytes make 320. Each label is legal and lies inside the packet, so
    // only the limit on the whole name can refuse it.
    Bytes b = header(0, 1, 0);
    for (int i = 0; i < 5; ++i) {
      b.push_back(63);
      b.insert(b.end(), 63, 'a');
    }
    b.insert(b.end(), {0, 0, 12, 0, 1});
    cases.push_back({"name over 255 bytes", b});
  }
  {
    Bytes b = header(kFlagResponse, 0, 1);
    b.insert(b.end(), {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 200, 1, 2, 3, 4});  // rdlength 200
    cases.push_back({"rdlength beyond packet", b});
  }
  {
    // The length agrees with the packet, but an IPv4 address needs exactly four bytes.
    Bytes b = header(kFlagResponse, 0, 1);
    b.insert(b.end(), {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 3, 1, 2, 3});
    cases.push_back({"A of 3 bytes", b});
  }
  {
    // The string claims five bytes while its record has two left after the length byte.
    Bytes b = header(kFlagResponse, 0, 1);
    b.insert(b.end(), {0, 0, 16, 0, 1, 0, 0, 0, 120, 0, 3, 5, 'a', 'b'});
    cases.push_back({"TXT string past its record", b});
  }
  {
    // Six bytes hold priority, weight and port 80, which leaves nothing for the target name.
    Bytes b = header(kFlagResponse, 0, 1);
    b.insert(b.end(), {0, 0, 33, 0, 1, 0, 0, 0, 120, 0, 6, 0, 0, 0, 0, 0, 80});
    cases.push_back({"SRV without target", b});
  }
  {
    // All five bytes of the name are in the packet, so a check against the packet's end alone
    // would accept it; the record's own end has to count.
    Bytes b = header(kFlagResponse, 0, 1);
    // PTR whose target name runs past its rdlength of 2.
    b.insert(b.end(), {0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 2, 3, 'a', 'b', 'c', 0});
    cases.push_back({"PTR target longer than its data", b});
  }
  {
    Bytes b = header(kFlagResponse, 0, 0xFF, 0xFF, 0xFF);
    // Sets the high byte of the answer count, turning 255 into 65535. No record follows, so the
    // count must not be believed ahead of the bytes.
    b[6] = 0xFF;
    cases.push_back({"counts claim 65535 records", b});
  }
  cases.push_back({"answer count with no records", header(kFlagResponse, 0, 3)});
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseMessage(c.bytes)) << c.why;
  }
}

TEST(DnsMessage, ParserFollowsBackwardPointerChains) {
  // The first question takes 7 + 4 = 11 bytes, so the second starts at 23 and the third can point
  // there. Its name is read as c, then b at 23, then local at 12.
  Bytes b = header(0, 3, 0);
  b.insert(b.end(), {5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1});    // q1 at 12: local.
  b.insert(b.end(), {1, 'b', 0xC0, 12, 0, 12, 0, 1});                 // q2 at 23: b.local.
  b.insert(b.end(), {1, 'c', 0xC0, 23, 0, 12, 0x80, 1});              // q3: c.b.local.
  auto msg = ParseMessage(b);
  ASSERT_TRUE(msg) << msg.error().Text();
  ASSERT_EQ(msg->questions.size(), 3u);
  EXPECT_EQ(msg->questions[2].name, "c.b.local.");
  // The parser leaves the top bit of the class in place, so whoever compares classes has to mask
  // it.
  EXPECT_EQ(msg->questions[2].cls, 0x8001);
}

TEST(DnsMessage, UnknownTypesAreSkippedByLength) {
  Bytes b = header(kFlagResponse, 0, 2);
  // Type 28 with 16 bytes of filler: the parser has to step over exactly that many to find the A
  // record behind it, whose address is checked last.
  b.insert(b.end(), {0, 0, 28, 0, 1, 0, 0, 0, 120, 0, 16});
  b.insert(b.end(), 16, 0xAB);
  b.insert(b.end(), {0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1});
  auto msg = ParseMessage(b);
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->answers.size(), 2u);
  // The skipped record still takes its place in the list, so the answers agree with the header's
  // count.
  EXPECT_EQ(msg->answers[0].type, 28);
  EXPECT_EQ(msg->answers[1].a, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
