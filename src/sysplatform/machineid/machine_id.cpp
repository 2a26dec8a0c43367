// Platform-independent half of the protected machine identifier: the keyed digest and the UUID
// form.
#include "sysplatform/machineid/machine_id.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/hex.hpp"
#include "common/strings.hpp"

namespace kestrava::sysplatform::machineid {

// Derives an application's identifier in two steps: the platform's protectedHex finds the machine
// identifier and passes it to keyedMachineDigest, then formatUUIDFromHex shapes the digest. An
// error from either step reaches the caller unchanged.
common::Result<std::string> ProtectedID(std::string_view appID) {
  auto hex = protectedHex(appID);
  if (!hex) return hex;
  return formatUUIDFromHex(*hex);
}

common::Result<std::string> formatUUIDFromHex(std::string_view hex) {
  const std::string s = common::ToLowerASCII(common::TrimSpace(hex));
  // Guards the substr calls below, which throw when a start position lies past the end.
  if (s.size() < 32) {
    return common::Fail("unexpected protected machine id length: " + std::to_string(s.size()));
  }
  // Uses characters 0 to 31 only, so half of a 64-digit digest is dropped.
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) +
         "-" + s.substr(20, 12);
}

common::Result<std::string> keyedMachineDigest(std::string_view machineID, std::string_view appID) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The application id is the key and the machine id the message; swapping them would change every
  // identifier.
  if (HMAC(EVP_sha256(), appID.data(), static_cast<int>(appID.size()),
           reinterpret_cast<const unsigned char*>(machineID.data()), machineID.size(), out,
           &len) == nullptr) {
    return common::Fail("failed to derive protected machine id");
  }
  return common::HexEncode(std::span<const std::uint8_t>(out, len));
}

}  // namespace kestrava::sysplatform::machineid
