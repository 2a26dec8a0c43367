// The Linux half of the machine identifier: the system's name and the machine-id file it keys.
#include <gtest/gtest.h>

#include <fstream>

#include "common/strings.hpp"
#include "sysplatform/machineid/host_name.hpp"
#include "sysplatform/machineid/machine_id.hpp"

namespace kestrava::sysplatform::machineid {
namespace {

TEST(OperatingSystemName, IsLinux) { EXPECT_EQ(OperatingSystemName(), "linux"); }

TEST(ProtectedID, IsTheKeyedDigestOfTheMachineIdFile) {
  std::ifstream in("/etc/machine-id");
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string id(common::TrimSpace(raw));
  if (id.empty()) GTEST_SKIP() << "this machine has no /etc/machine-id";
  auto got = ProtectedID("com.kestrava.desktop");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, *formatUUIDFromHex(*keyedMachineDigest(id, "com.kestrava.desktop")));
}

}  // namespace
}  // namespace kestrava::sysplatform::machineid
