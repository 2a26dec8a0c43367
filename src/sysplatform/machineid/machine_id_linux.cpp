// The machine identifier on Linux: systemd's /etc/machine-id, or D-Bus's copy of it.
#include <fstream>
#include <string>

#include "common/strings.hpp"
#include "sysplatform/machineid/machine_id.hpp"

namespace kestrava::sysplatform::machineid {
namespace {

// A machine-id file is 33 bytes; read a little more and never a large file.
constexpr std::size_t kMaxMachineIDBytes = 256;

std::string readMachineIDFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string buf(kMaxMachineIDBytes, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return std::string(common::TrimSpace(buf));
}

}  // namespace

common::Result<std::string> protectedHex(std::string_view appID) {
  std::string id = readMachineIDFile("/etc/machine-id");
  if (id.empty()) id = readMachineIDFile("/var/lib/dbus/machine-id");
  if (id.empty()) return common::Fail("machine id not found");
  return keyedMachineDigest(id, appID);
}

}  // namespace kestrava::sysplatform::machineid
