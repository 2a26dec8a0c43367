// Base64 in the two alphabets of RFC 4648 (standard and URL-safe), padded or not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kestrava::common {

enum class Base64Alphabet { kStandard, kURL };
enum class Base64Padding { kPadded, kUnpadded };

std::string Base64Encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                         Base64Padding padding);
// Strict decoding: only the chosen alphabet, padding exactly as chosen, no white space, and
// unused trailing bits must be zero (so each text has one decoding). Fails with
// "illegal base64 data at input byte N".
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding);

// The two forms the protocol uses most.
inline std::string Base64StdEncode(std::span<const std::uint8_t> bytes) {
  return Base64Encode(bytes, Base64Alphabet::kStandard, Base64Padding::kPadded);
}
inline Result<std::vector<std::uint8_t>> Base64StdDecode(std::string_view text) {
  return Base64Decode(text, Base64Alphabet::kStandard, Base64Padding::kPadded);
}

}  // namespace kestrava::common
