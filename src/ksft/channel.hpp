// The data channel's fixed texts: handshake keys and values, and the close reasons of its
// policy-violation closes, shared by the receiver and the sender.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace kestrava::ksft {

inline constexpr std::string_view kPath = "/file";

// Handshake, sender to receiver: the first message, text, at most kHandshakeLimit bytes.
inline constexpr std::size_t kHandshakeLimit = 65'536;
inline constexpr std::chrono::seconds kHandshakeTimeout{10};
inline constexpr std::string_view kKeyMode = "mode";
inline constexpr std::string_view kKeyRole = "role";
inline constexpr std::string_view kKeyFileToken = "fileToken";
inline constexpr std::string_view kKeyTransferId = "transferId";
inline constexpr std::string_view kKeyManifestSha256 = "manifestSha256";
inline constexpr std::string_view kModeGuest = "guest-v1";
inline constexpr std::string_view kRoleTransferClient = "transfer-client";

// Handshake reply, receiver to sender.
inline constexpr std::string_view kKeyOK = "ok";
inline constexpr std::string_view kKeyAcceptedOffset = "acceptedOffset";
inline constexpr std::string_view kKeyChunkSize = "chunkSize";

// How long a sender waits for END_ACK after END.
inline constexpr std::chrono::seconds kEndAckTimeout{30};

// WebSocket close of a finished channel, and of a policy violation with one of the reasons below.
inline constexpr int kCloseNormal = 1000;
inline constexpr std::string_view kReasonDone = "done";
inline constexpr int kClosePolicyViolation = 1008;

namespace reason {
inline constexpr std::string_view kInvalidHandshake = "invalid file handshake";
inline constexpr std::string_view kInvalidGuestHandshake = "invalid guest file handshake";
inline constexpr std::string_view kGrantDenied = "file grant denied";
inline constexpr std::string_view kOnlyBinary = "only binary KSFT frames permitted after handshake";
inline constexpr std::string_view kMalformedFrame = "malformed KSFT frame";
inline constexpr std::string_view kOutOfSequence = "out-of-sequence KSFT offset";
inline constexpr std::string_view kUnexpectedKind = "unexpected KSFT frame kind";
inline constexpr std::string_view kIncompleteStream = "incomplete stream before END";
}  // namespace reason

}  // namespace kestrava::ksft
