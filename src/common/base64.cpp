// Base64 encoding and strict decoding.
#include "common/base64.hpp"

#include <array>
#include <string>

namespace kestrava::common {
namespace {
constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int, 256> reverseTable(std::string_view alphabet) {
  std::array<int, 256> t{};
  // -1 marks each byte outside the alphabet, '=' included, as 0 is the valid value of 'A'.
  t.fill(-1);
  // Without the cast, a char above 127 could be a negative index.
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = int(i);
  return t;
}

std::unexpected<Error> illegalAt(std::size_t pos) {
  return Fail("illegal base64 data at input byte " + std::to_string(pos));
}
}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet,
                         Base64Padding padding) {
  const std::string_view a = alphabet == Base64Alphabet::kStandard ? kStd : kURL;
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += a[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and two give three, the missing low bits being zero. The
    // byte 0x4D splits into 19 and 16, so "TQ", then "==" when padded.
    std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    if (rest == 2) out += a[v >> 6 & 63];
    if (padding == Base64Padding::kPadded) out.append(3 - rest, '=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding) {
  static const std::array<int, 256> stdTable = reverseTable(kStd);
  static const std::array<int, 256> urlTable = reverseTable(kURL);
  const auto& table = alphabet == Base64Alphabet::kStandard ? stdTable : urlTable;

  // Counts the characters before the padding. At most two '=' are taken off, so "A===" keeps one
  // as data and the table rejects it at byte 1.
  std::size_t dataLen = text.size();
  if (padding == Base64Padding::kPadded) {
    // Points at the start of the incomplete group: length 6 reports byte 4.
    if (text.size() % 4 != 0) return illegalAt(text.size() / 4 * 4);
    while (dataLen > 0 && text.size() - dataLen < 2 && text[dataLen - 1] == '=') --dataLen;
  }
  // A single character left over carries 6 bits, too few for a byte; unpadded "ABCDE" fails at
  // byte 4.
  if (dataLen % 4 == 1) return illegalAt(dataLen - 1);
  if (padding == Base64Padding::kPadded && dataLen % 4 != 0 &&
      text.size() - dataLen != 4 - dataLen % 4) {
    return illegalAt(dataLen);
  }

  std::vector<std::uint8_t> out;
  out.reserve(dataLen / 4 * 3 + 2);
  // Only the low `bits` bits of `acc` are still pending. Older ones are never cleared; they shift
  // out at the top, which is well defined for an unsigned type.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataLen; ++i) {
    int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return illegalAt(i);
    acc = acc << 6 | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits & 0xFF));
    }
  }
  // Leftover bits of a short final group must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return illegalAt(dataLen - 1);
  return out;
}

}  // namespace kestrava::common
