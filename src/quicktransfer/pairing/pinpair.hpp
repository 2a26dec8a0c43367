// PIN pairing: a six-digit PIN stands for a connection code on the local network. The receiving
// side keeps the code, encrypted under a key derived from the PIN, in a small UDP responder under
// a room id also derived from it; the sending side asks the network for the room and decrypts the
// answer. Also the QR module grid of a code.
//
// The PIN is the only secret of this rendezvous: anyone who hears a query or a reply can try all
// 900000 PINs in about a second and read the code. Peers speak this exact exchange, so it stays;
// what limits the damage is that the invitation inside is single-use and lives 120 s, and that an
// offer made with it still needs the receiving user's approval.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/pairing/invitation.hpp"

namespace kestrava::quicktransfer {

// Every device uses exactly these bytes.
inline constexpr std::string_view kPinRoomLabel = "kestrava/pin-room/v01:";
inline constexpr std::string_view kPinKeyLabel = "kestrava/pin-key/v01:";
inline constexpr std::string_view kPinAADLabel = "kestrava/pin-aad/v01:";

inline constexpr std::string_view kPinQueryPrefix = "KSPIN1?:";
inline constexpr std::string_view kPinReplyPrefix = "KSPIN1!:";

inline constexpr std::chrono::seconds kPinRoomLifetime{120};
inline constexpr std::size_t kPinResponderBufferBytes = 1500;
inline constexpr std::size_t kPinQueryBufferBytes = 2048;
inline constexpr std::chrono::milliseconds kPinQueryWait{1500};
inline constexpr std::chrono::milliseconds kPinQueryRepeats[] = {std::chrono::milliseconds(200),
                                                                 std::chrono::milliseconds(700)};
inline constexpr std::size_t kPinRoomHexLength = 32;
// 12 bytes of nonce, 16 of tag and at least 10 of code.
inline constexpr std::size_t kMinPairPayloadBytes = 38;

struct NormalizedPIN {
  std::string Text;  // the input without surrounding white space and separators
  bool Valid = false;
};
// Accepts "123456", " 123 456 ", "123-456", tabs and no-break spaces between the digits.
NormalizedPIN NormalizeSixDigits(std::string_view input);

// 100000 to 999999, so never a leading zero.
common::Result<std::string> GenerateSixDigitPin();
// The PIN a 32-bit random value stands for (split out for tests).
std::string pinFromRandom(std::uint32_t n);

struct PairRoomAndKey {
  std::string Room;  // 32 lower-case hex characters
  std::array<std::uint8_t, 32> Key{};
};
common::Result<PairRoomAndKey> DerivePairRoomAndKey(std::string_view pin);

struct EncryptedPairInvitation {
  std::string Room;
  std::string Payload;  // unpadded Base64URL of nonce, ciphertext and tag
};
common::Result<EncryptedPairInvitation> EncryptPairInvitation(std::string_view pin,
                                                              std::string_view code);
common::Result<ParsedInvitation> DecryptPairInvitation(std::string_view pin,
                                                       std::string_view payload);

// A QR symbol's modules without the quiet zone: Modules[row][column] is true for dark.
struct QRMatrix {
  int Size = 0;
  std::vector<std::vector<bool>> Modules;
};
// Error-correction level M; a text too long for any symbol is an error.
common::Result<QRMatrix> BuildQRMatrix(std::string_view text);

}  // namespace kestrava::quicktransfer
