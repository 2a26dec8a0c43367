// Token hashing with OpenSSL's one-shot SHA-256.
#include "quicktransfer/wire/hash_ascii_hex.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "common/hex.hpp"

namespace kestrava::quicktransfer {

std::string hashASCIIHex(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  // EVP_Digest with SHA-256 cannot fail for in-memory input short of memory exhaustion, in which
  // case the zeroed digest matches no stored token.
  EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return common::HexEncode(digest);
}

}  // namespace kestrava::quicktransfer
