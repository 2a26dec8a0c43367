// The Windows multicast options, which name the interface by index in the "0.0.0.<index>" form
// that Winsock documents for IP_MULTICAST_IF and IP_ADD_MEMBERSHIP.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/platform.hpp"
#include "sysplatform/mdns/sockopt.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

int loopbackIndex() {
  auto list = netif::listInterfaces();
  if (!list) return 0;
  auto lo = std::find_if(list->begin(), list->end(),
                         [](const netif::RawInterface& i) { return i.loopback; });
  return lo == list->end() ? 0 : lo->index;
}

TEST(MulticastSocket, JoinsAndSendsOnAnInterfaceGivenByIndex) {
  const int index = loopbackIndex();
  ASSERT_GT(index, 0) << "no loopback adapter";
  MulticastSocket s;
  ASSERT_TRUE(s.Open(45355));
  const bool chosen = s.SetMulticastInterface(index);
  const bool joined = s.JoinGroup(*netif::IPv4Addr::Parse("224.0.0.251"), index);
  if (!chosen && !joined && testsupport::UnderWine()) {
    GTEST_SKIP() << "Wine 8 refuses the 0.0.0.<index> interface form with WSAEINVAL; Windows "
                    "accepts it";
  }
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(joined);
  EXPECT_FALSE(s.JoinGroup(*netif::IPv4Addr::Parse("224.0.0.251"), 1 << 30))
      << "an interface that does not exist";
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
