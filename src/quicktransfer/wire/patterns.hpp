// The validation patterns every part of the transfer core shares. They are whole-text matches,
// written as small scanners rather than regular expressions: they run on every name, digest and
// id a peer sends.
#pragma once

#include <string_view>

namespace kestrava::quicktransfer {

// ^[A-Za-z0-9_-]+$ : the body of a connection code before Base64URL decoding.
bool IsConnectionCodeBody(std::string_view s);
// ^[A-Za-z0-9_-]{1,64}$ : identifiers inside a manifest.
bool IsManifestID(std::string_view s);
// ^[a-f0-9]{64}$ : every SHA-256 written as hex (lower case only).
bool IsSHA256Hex(std::string_view s);
// ^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$ : canonical lower-case UUIDs.
bool IsCanonicalUUID(std::string_view s);
// ^\d{6}$ (ASCII digits): a six-digit PIN after normalisation.
bool IsSixDigits(std::string_view s);
// ^[0-9a-f]{32}$ : the sender-proof nonce.
bool IsNonceHex(std::string_view s);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9, compared in upper case on the part before the first ".".
bool IsReservedDeviceName(std::string_view name);

}  // namespace kestrava::quicktransfer
