// Random bytes from OpenSSL's CSPRNG, and version-4 UUIDs.
#include "common/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <climits>

#include "common/hex.hpp"

namespace kestrava::common {

// Fills buffers from OpenSSL and renders them as plain hex or as UUID text. RandomHex and
// NewUUIDv4 return a failed draw as an error before they make any text. RAND_bytes takes its
// length as an int, so a larger buffer is refused before the cast could change its size.
Status SecureRandomBytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Fail("random source failure");
  }
  return Ok();
}

Result<std::string> RandomHex(std::size_t n) {
  std::string raw(n, '\0');
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(raw.data()), n);
  if (auto st = SecureRandomBytes(bytes); !st) return std::unexpected(st.error());
  return HexEncode(bytes);
}

std::string FormatUUIDv4(std::span<const std::uint8_t, 16> in) {
  std::array<std::uint8_t, 16> b;
  std::copy(in.begin(), in.end(), b.begin());
  // The high half becomes the version digit: 0xAB turns into 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = HexEncode(b);
  std::string out;
  out.reserve(36);
  // Groups of 8, 4, 4, 4 and 12 digits plus four hyphens fill the 36 characters.
  out.append(hex, 0, 8).append("-").append(hex, 8, 4).append("-").append(hex, 12, 4);
  out.append("-").append(hex, 16, 4).append("-").append(hex, 20, 12);
  return out;
}

Result<std::string> NewUUIDv4() {
  std::array<std::uint8_t, 16> b;
  if (auto st = SecureRandomBytes(b); !st) return std::unexpected(st.error());
  return FormatUUIDv4(b);
}

}  // namespace kestrava::common
