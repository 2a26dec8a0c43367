// The cryptographically secure random source and the identifiers drawn from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/error.hpp"

namespace kestrava::common {

Status SecureRandomBytes(std::span<std::uint8_t> out);
// n random bytes written as 2n lower-case hex digits (nonces, tokens).
Result<std::string> RandomHex(std::size_t n);
// A random version-4 UUID in canonical lower-case form; the only generator of random ids.
Result<std::string> NewUUIDv4();
// The UUID text for 16 given bytes with the version and variant bits set (split out for tests).
std::string FormatUUIDv4(std::span<const std::uint8_t, 16> bytes);

}  // namespace kestrava::common
