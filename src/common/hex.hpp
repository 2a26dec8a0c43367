// Lower-case hexadecimal encoding, the one form in which digests and tokens are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kestrava::common {

std::string HexEncode(std::span<const std::uint8_t> bytes);
inline std::string HexEncode(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// True when every character is 0-9 or a-f (the written form); true for an empty text.
bool IsLowerHex(std::string_view text);
// Accepts upper and lower case; an odd length or a non-hex character fails with "invalid hex".
Result<std::vector<std::uint8_t>> HexDecode(std::string_view text);

}  // namespace kestrava::common
