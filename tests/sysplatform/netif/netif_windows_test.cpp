// The Windows interface listing, read from the running system: the loopback adapter, names in
// UTF-8, and the Windows naming rules chosen.
#include <gtest/gtest.h>

#include <algorithm>

#include "sysplatform/netif/netif.hpp"

namespace kestrava::sysplatform::netif {
namespace {

TEST(ListInterfaces, HoldsTheLoopbackAdapterWithItsAddress) {
  EXPECT_TRUE(platformUsesWindowsNameRules());
  auto list = listInterfaces();
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  auto lo =
      std::find_if(list->begin(), list->end(), [](const RawInterface& i) { return i.loopback; });
  ASSERT_NE(lo, list->end()) << "no loopback adapter among " << list->size();
  EXPECT_TRUE(lo->up);
  EXPECT_FALSE(lo->name.empty());
  EXPECT_GT(lo->index, 0);
  const std::vector<std::uint8_t> localhost{127, 0, 0, 1};
  EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), localhost), lo->addresses.end());
  for (const RawInterface& i : *list) {
    for (const auto& a : i.addresses) EXPECT_TRUE(a.size() == 4 || a.size() == 16) << i.name;
  }
}

}  // namespace
}  // namespace kestrava::sysplatform::netif
