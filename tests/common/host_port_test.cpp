// Host and port as one text: an IPv6 literal keeps its brackets, whoever formats it.
#include "common/host_port.hpp"

#include <gtest/gtest.h>

namespace kestrava::common {
namespace {

TEST(HostPort, BracketsIPv6LiteralsOnly) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.5", 4242, "192.168.1.5:4242"},
      {"peer.local", 443, "peer.local:443"},
      {"::1", 80, "[::1]:80"},
      {"fe80::1%eth0", 53317, "[fe80::1%eth0]:53317"},
      {"[::1]", 80, "[::1]:80"},  // already bracketed: not twice
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHostPort(c.host, c.port), c.want) << c.host;
}

}  // namespace
}  // namespace kestrava::common
