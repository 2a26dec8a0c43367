// The control channel's shared vocabulary: message types, payload keys, hello modes and the error
// codes with the messages the receiver pairs them with. The texts of session states live with
// their enumeration in the transfer core.
#pragma once

#include <string_view>

namespace kestrava::kbp {

// The only protocol version either side speaks.
inline constexpr int kVersion = 1;

namespace type {
inline constexpr std::string_view kDeviceHello = "device.hello";
inline constexpr std::string_view kFileOffer = "file.offer";
inline constexpr std::string_view kTransferStatus = "transfer.status";
inline constexpr std::string_view kTransferStart = "transfer.start";
inline constexpr std::string_view kTransferCancel = "transfer.cancel";
// Every answer carries this type; a requester never may.
inline constexpr std::string_view kResponse = "response";

// True for the five request types a receiver serves.
constexpr bool IsCatalogued(std::string_view t) {
  return t == kDeviceHello || t == kFileOffer || t == kTransferStatus || t == kTransferStart ||
         t == kTransferCancel;
}
}  // namespace type

// Payload keys of the requests and their success responses.
namespace key {
// device.hello request
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kInvitation = "invitation";
inline constexpr std::string_view kSenderCert = "senderCert";
inline constexpr std::string_view kSenderTs = "senderTs";
inline constexpr std::string_view kSenderNonce = "senderNonce";
inline constexpr std::string_view kSenderSig = "senderSig";
inline constexpr std::string_view kResume = "resume";
// device.hello response
inline constexpr std::string_view kScope = "scope";
inline constexpr std::string_view kSessionId = "sessionId";
inline constexpr std::string_view kFolders = "folders";
// binding of transfer.status / transfer.start / transfer.cancel, and answers
inline constexpr std::string_view kTransferId = "transferId";
inline constexpr std::string_view kManifestSha256 = "manifestSha256";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kAcceptedOffset = "acceptedOffset";
// transfer.start response (the file grant)
inline constexpr std::string_view kFileToken = "fileToken";
inline constexpr std::string_view kChunkSize = "chunkSize";
}  // namespace key

namespace mode {
// A nearby device without an invitation.
inline constexpr std::string_view kTransferOnly = "transfer-only-v1";
// A device holding an invitation from a connection code; also the file grant's mode.
inline constexpr std::string_view kGuest = "guest-v1";
}  // namespace mode

// The one scope a hello grants.
inline constexpr std::string_view kScopeTransferOnly = "TRANSFER_ONLY";

namespace code {
inline constexpr std::string_view kInvalidEnvelope = "INVALID_ENVELOPE";
inline constexpr std::string_view kUnsupportedVersion = "UNSUPPORTED_VERSION";
inline constexpr std::string_view kUnsupportedMessageType = "UNSUPPORTED_MESSAGE_TYPE";
inline constexpr std::string_view kUnauthorized = "UNAUTHORIZED";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kTransferMetadataMismatch = "TRANSFER_METADATA_MISMATCH";
inline constexpr std::string_view kFileAlreadyExists = "FILE_ALREADY_EXISTS";
inline constexpr std::string_view kInternalError = "INTERNAL_ERROR";
}  // namespace code

// The messages paired with the codes above. Grouped by code; "wire" ones travel in failure
// responses, "local" ones are returned to the user interface only.
namespace msg {
// INVALID_ENVELOPE (wire)
inline constexpr std::string_view kMalformedEnvelope = "malformed envelope";
inline constexpr std::string_view kBinaryOnControl = "binary frames are not allowed on /ws";
inline constexpr std::string_view kClientSentResponse = "client must not send type=response";
inline constexpr std::string_view kInvalidHelloPayload = "invalid device.hello payload";
inline constexpr std::string_view kInvalidSenderName = "Invalid sender name";
inline constexpr std::string_view kEmptyOffer = "empty offer";
inline constexpr std::string_view kInvalidManifestJSON = "invalid manifest JSON";
inline constexpr std::string_view kTransferIDNotUUID = "transferId must be canonical UUID";
inline constexpr std::string_view kInvalidManifest = "Invalid transfer manifest";
// UNSUPPORTED_VERSION, UNSUPPORTED_MESSAGE_TYPE (wire)
inline constexpr std::string_view kUnsupportedVersion = "unsupported protocol version";
inline constexpr std::string_view kUnknownMessageType = "unknown message type";
// UNAUTHORIZED (wire)
inline constexpr std::string_view kHelloRequired = "device.hello required";
inline constexpr std::string_view kInvitationInvalid =
    "Invitation is invalid, expired or already used";
// PERMISSION_DENIED (wire)
inline constexpr std::string_view kSessionAlreadyInitialized = "session already initialized";
inline constexpr std::string_view kTypeDeniedInScope = "message type denied in TRANSFER_ONLY scope";
inline constexpr std::string_view kUnsupportedHelloMode = "unsupported hello mode";
inline constexpr std::string_view kTransferPermissionDenied = "Temporary transfer permission denied";
inline constexpr std::string_view kDataChannelClaimed = "data channel already claimed";
// PERMISSION_DENIED (local)
inline constexpr std::string_view kOfferUnavailable = "Offer expired or unavailable";
inline constexpr std::string_view kOfferStateChanged = "Offer state changed";
// RATE_LIMITED
inline constexpr std::string_view kSessionCapacity = "temporary session capacity reached";
inline constexpr std::string_view kRequestLimit = "Temporary request limit reached; try again later";
inline constexpr std::string_view kTooManySessions = "Too many temporary sessions";  // local
// TRANSFER_METADATA_MISMATCH
inline constexpr std::string_view kOfferChanged = "Offer changed";
inline constexpr std::string_view kContentMismatch =
    "Received content does not match the offer";  // local
// FILE_ALREADY_EXISTS (local)
inline constexpr std::string_view kCannotReplace =
    "Folders or special files cannot be replaced; choose Keep Both";
// INTERNAL_ERROR (wire)
inline constexpr std::string_view kEncodingFailed = "encoding failed";
inline constexpr std::string_view kRandomFailure = "random failure";
}  // namespace msg

}  // namespace kestrava::kbp
