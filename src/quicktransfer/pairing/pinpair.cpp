// The pure half of PIN pairing: PIN spelling and generation, room and key derivation, sealing a
// connection code under the PIN, and the QR grid of a code.
#include "quicktransfer/pairing/pinpair.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <climits>
#include <exception>
#include <qrcodegen.hpp>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/random.hpp"
#include "common/sha256.hpp"
#include "common/strings.hpp"
#include "common/utf8.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

using common::Fail;
using common::Result;

// A sealed payload is laid out as nonce, ciphertext, tag, and both sealing and opening work out
// their offsets from these two sizes. Changing either one breaks the exchange with peers and the
// 38-byte minimum in the header.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct cipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipherCtx = std::unique_ptr<EVP_CIPHER_CTX, cipherCtxFree>;

// Hashes the label and the digits as one run of bytes. The label is what makes the room id and the
// key differ for the same PIN, so the room sent in the open does not give away the key's own
// bytes.
Result<common::Sha256Digest> labelledHash(std::string_view label, std::string_view digits) {
  common::Sha256 h;
  h.Update(label);
  h.Update(digits);
  return h.Finish();
}

// Sealing and opening must build this string identically, since the tag covers it as well as the
// ciphertext.
std::string aad(std::string_view room) { return std::string(kPinAADLabel) + std::string(room); }

Result<cipherCtx> newCipher() {
  cipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail("cannot set up AES-256-GCM");
  return ctx;
}

}  // namespace

// Drops separators wherever they stand but keeps every other character, so "12a-456" becomes
// "12a456" and is left for IsSixDigits to judge. Text is filled in even when Valid is false.
NormalizedPIN NormalizeSixDigits(std::string_view input) {
  const std::string_view trimmed = common::TrimSpace(input);
  NormalizedPIN out;
  out.Text.reserve(trimmed.size());
  // Steps by code point rather than by byte, because the no-break space takes two bytes in UTF-8
  // and must be dropped whole.
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    const char32_t c = common::DecodeRune(trimmed, i, len);
    if (c != U'\t' && c != U' ' && c != U'-' && c != U'\u00A0') {
      out.Text.append(trimmed.substr(i, len));
    }
    i += len;
  }
  out.Valid = IsSixDigits(out.Text);
  return out;
}

// The remainder lies in 0 to 899999 and the offset moves it to six digits: 0 gives 100000, 899999
// gives 999999, and 900000 wraps round to 100000 again.
std::string pinFromRandom(std::uint32_t n) { return fmt::format("{:06d}", n % 900000 + 100000); }

Result<std::string> GenerateSixDigitPin() {
  std::array<std::uint8_t, 4> b{};
  if (auto st = common::SecureRandomBytes(b); !st) return std::unexpected(st.error());
  // Each byte is widened before it is shifted, so the top byte cannot run into the sign bit of an
  // int. Bytes 00 01 86 A0 make 100000, which pinFromRandom turns into "200000".
  const std::uint32_t n = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  return pinFromRandom(n);
}

Result<PairRoomAndKey> DerivePairRoomAndKey(std::string_view pin) {
  const NormalizedPIN n = NormalizeSixDigits(pin);
  if (!n.Valid) return Fail("invalid 6-digit connection code");
  const auto roomHash = labelledHash(kPinRoomLabel, n.Text);
  if (!roomHash) return Fail(roomHash.error());
  const auto key = labelledHash(kPinKeyLabel, n.Text);
  if (!key) return Fail(key.error());
  PairRoomAndKey out;
  // Half of the 32-byte digest gives 32 hex characters, the length the responder demands of a room
  // before it looks it up.
  out.Room = common::HexEncode(std::span(roomHash->data(), 16));
  out.Key = *key;
  return out;
}

// Checks that the code parses before sealing it, so a bad code fails here and not on the device
// that opens it. The room and the key come from the same derivation that DecryptPairInvitation
// repeats.
Result<EncryptedPairInvitation> EncryptPairInvitation(std::string_view pin, std::string_view code) {
  if (auto parsed = ParseInvitation(code); !parsed) return std::unexpected(parsed.error());
  auto rk = DerivePairRoomAndKey(pin);
  if (!rk) return std::unexpected(rk.error());
  auto ctx = newCipher();
  if (!ctx) return std::unexpected(ctx.error());
  // Sets only the cipher and the key; the nonce follows in a second init once it has been drawn.
  // GCM's default nonce length is 12 bytes, so kNonceBytes needs no extra setting.
  if (EVP_EncryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, rk->Key.data(), nullptr) != 1) {
    return Fail("cannot set up AES-256-GCM");
  }
  std::vector<std::uint8_t> out(kNonceBytes + code.size() + kTagBytes);
  // The same PIN always yields the same key, and GCM breaks down when a nonce repeats under one
  // key, so each sealing draws a new one.
  if (auto st = common::SecureRandomBytes(std::span(out.data(), kNonceBytes)); !st) {
    return std::unexpected(st.error());
  }
  const std::string ad = aad(rk->Room);
  int len = 0;
  int total = 0;
  // The order matters to EVP: nonce first, then the associated data, marked by a null output, then
  // the text to encrypt.
  if (EVP_EncryptInit_ex(ctx->get(), nullptr, nullptr, nullptr, out.data()) != 1 ||
      EVP_EncryptUpdate(ctx->get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(ad.data()),
                        static_cast<int>(ad.size())) != 1 ||
      EVP_EncryptUpdate(ctx->get(), out.data() + kNonceBytes, &len,
                        reinterpret_cast<const unsigned char*>(code.data()),
                        static_cast<int>(code.size())) != 1) {
    return Fail("AES-256-GCM sealing failed");
  }
  // The associated-data call also wrote to `len`, but the last call replaced that with the
  // ciphertext length.
  total = len;
  if (EVP_EncryptFinal_ex(ctx->get(), out.data() + kNonceBytes + total, &len) != 1) {
    return Fail("AES-256-GCM sealing failed");
  }
  total += len;
  // The tag exists only after the final step. It goes right behind the ciphertext: for a 50-byte
  // code, at offset 62 of 78.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + total) != 1) {
    return Fail("AES-256-GCM sealing failed");
  }
  out.resize(kNonceBytes + static_cast<std::size_t>(total) + kTagBytes);
  return EncryptedPairInvitation{
      std::move(rk->Room),
      common::Base64Encode(out, common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded)};
}

Result<ParsedInvitation> DecryptPairInvitation(std::string_view pin, std::string_view payload) {
  auto rk = DerivePairRoomAndKey(pin);
  if (!rk) return std::unexpected(rk.error());
  const std::string_view text = common::TrimSpace(payload);
  // Unpadded is the form EncryptPairInvitation writes; the padded form is tried only when that
  // fails.
  auto bytes =
      common::Base64Decode(text, common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded);
  if (!bytes) {
    bytes =
        common::Base64Decode(text, common::Base64Alphabet::kURL, common::Base64Padding::kPadded);
  }
  if (!bytes) return Fail("invalid encrypted pairing payload");
  auto ctx = newCipher();
  if (!ctx) return std::unexpected(ctx.error());
  if (EVP_DecryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, rk->Key.data(), nullptr) != 1) {
    return Fail("cannot set up AES-256-GCM");
  }
  // Must come before the subtraction below, which is unsigned and would wrap to a huge length for
  // a payload under 28 bytes.
  if (bytes->size() < kMinPairPayloadBytes) return Fail("pairing payload too short");
  constexpr std::string_view kOpenFailed = "invalid or expired 6-digit connection code";
  // EVP counts in int; nothing that large can hold a code anyway.
  if (bytes->size() > static_cast<std::size_t>(INT_MAX)) return Fail(std::string(kOpenFailed));

  // At the minimum of 38 bytes this leaves 10 bytes of ciphertext, with the tag starting at offset
  // 22.
  const std::size_t ctLen = bytes->size() - kNonceBytes - kTagBytes;
  const std::uint8_t* nonce = bytes->data();
  const std::uint8_t* ct = bytes->data() + kNonceBytes;
  std::uint8_t* tag = bytes->data() + kNonceBytes + ctLen;
  std::string plain(ctLen, '\0');
  const std::string ad = aad(rk->Room);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx->get(), nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_DecryptUpdate(ctx->get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(ad.data()),
                        static_cast<int>(ad.size())) != 1 ||
      EVP_DecryptUpdate(ctx->get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                        static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) !=
          1) {
    return Fail(std::string(kOpenFailed));
  }
  int finalLen = 0;
  // The tag is compared here. Until this succeeds `plain` is unauthenticated, so it is parsed only
  // afterwards, and a wrong PIN gives the same message as a damaged payload.
  if (EVP_DecryptFinal_ex(ctx->get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                          &finalLen) != 1) {
    return Fail(std::string(kOpenFailed));
  }
  plain.resize(static_cast<std::size_t>(len + finalLen));
  return ParseInvitation(plain);
}

Result<QRMatrix> BuildQRMatrix(std::string_view text) {
  // The encoder reports a text too long for any symbol by throwing; nothing escapes from here.
  try {
    std::vector<qrcodegen::QrSegment> segs;
    // makeSegments takes a C string and would stop at the first NUL, so text that holds one is
    // encoded whole as bytes.
    if (text.find('\0') == std::string_view::npos) {
      segs = qrcodegen::QrSegment::makeSegments(std::string(text).c_str());
    } else {
      segs.push_back(
          qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    // Level M exactly: the encoder must not raise it even when a higher level would fit.
    const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(
        segs, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, false);
    QRMatrix m;
    m.Size = qr.getSize();
    m.Modules.assign(static_cast<std::size_t>(m.Size),
                     std::vector<bool>(static_cast<std::size_t>(m.Size), false));
    for (int y = 0; y < m.Size; ++y) {
      for (int x = 0; x < m.Size; ++x) {
        // The encoder takes the column first, while Modules is indexed by row first.
        m.Modules[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = qr.getModule(x, y);
      }
    }
    return m;
  } catch (const qrcodegen::data_too_long&) {
    return Fail("text too long for a QR code");
  } catch (const std::exception& e) {
    return Fail(fmt::format("cannot build QR code: {}", e.what()));
  }
}

}  // namespace kestrava::quicktransfer
