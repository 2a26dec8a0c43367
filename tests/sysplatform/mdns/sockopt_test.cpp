// The multicast DNS socket of each platform over loopback: datagrams arrive with their sender,
// longer ones are cut to the buffer, and an idle wait ends empty.
#include "sysplatform/mdns/sockopt.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrava::sysplatform::mdns {
namespace {

using namespace std::chrono_literals;

// Ports of this test alone; address reuse lets a leftover socket not block them.
constexpr std::uint16_t kReceiverPort = 45353;
constexpr std::uint16_t kSenderPort = 45354;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MulticastSocket, LoopbackDatagramsArriveWholeOrCut) {
  MulticastSocket rx, tx;
  ASSERT_TRUE(rx.Open(kReceiverPort));
  ASSERT_TRUE(tx.Open(kSenderPort));
  EXPECT_TRUE(tx.SetLoopback(true));
  const auto localhost = *netif::IPv4Addr::Parse("127.0.0.1");

  ASSERT_TRUE(tx.SendTo(bytes("hello mdns"), localhost, kReceiverPort));
  std::vector<std::uint8_t> buf(64);
  auto got = rx.Receive(buf, 5s);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_TRUE(got->has_value()) << "nothing arrived";
  EXPECT_EQ((*got)->size, 10u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), "hello mdns");
  ASSERT_TRUE((*got)->from.has_value());
  EXPECT_EQ((*got)->from->ToString(), "127.0.0.1");

  const std::string longer(100, 'x');
  ASSERT_TRUE(tx.SendTo(bytes(longer), localhost, kReceiverPort));
  std::vector<std::uint8_t> small(10);
  got = rx.Receive(small, 5s);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_TRUE(got->has_value()) << "nothing arrived";
  EXPECT_EQ((*got)->size, 10u) << "cut to the buffer";

  got = rx.Receive(buf, 50ms);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_FALSE(got->has_value()) << "an idle wait ends empty";
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
