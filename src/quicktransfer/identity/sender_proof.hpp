// The sender proof carried in the control channel's hello: signing on the sender, verification
// and the replay guard on the receiver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/identity/tls_identity.hpp"

namespace kestrava::quicktransfer {

// First line of the signed message; every sender and receiver uses exactly these bytes.
inline constexpr std::string_view kSenderProofLabel = "kestrava/kbp/sender-proof/1";

// Proofs further than this from the receiver's clock, in either direction, are refused.
inline constexpr std::int64_t kSenderProofMaxSkewMilli = 900'000;
// Accepted proofs are remembered this long, a little over the skew window.
inline constexpr std::int64_t kReplayMemoryMilli = 960'000;
inline constexpr std::size_t kReplayGuardCapacity = 512;

// The four hello fields of a proof.
struct SenderProof {
  std::string senderCert;  // standard Base64 (padded) of the sender's leaf certificate DER
  std::int64_t senderTs = 0;
  std::string senderNonce;  // 32 lower-case hex digits
  std::string senderSig;    // standard Base64 (padded) of the ASN.1 DER ECDSA signature
};

// Remembers accepted proofs (by sender fingerprint and nonce) for 16 minutes, at most 512.
class SenderReplayGuard {
 public:
  // True when the proof is fresh (and is now remembered); false for a replay.
  bool Accept(std::string_view fingerprint, std::string_view nonce, common::TimePoint now);
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t, std::less<>> seen_;  // key -> accepted at (Unix ms)
};

std::shared_ptr<SenderReplayGuard> NewSenderReplayGuard();

// The signed text: label, receiver fingerprint (lower-cased here), timestamp and nonce, joined
// by single line feeds with none at the end.
std::string formatSenderProofMessage(std::string_view receiverCertSha256Hex, std::int64_t senderTs,
                                     std::string_view senderNonce);

// Signs a proof for the receiver with this device's identity at `now`.
common::Result<SenderProof> SignSenderProof(const TLSIdentity* identity,
                                            std::string_view receiverCertSha256Hex,
                                            common::TimePoint now);

// The sender's certificate fingerprint when the proof verifies (and, with a guard, is not a
// replay); nothing otherwise. Deliberately silent about why a proof failed.
std::optional<std::string> VerifySenderProof(std::string_view receiverCertSha256Hex,
                                             std::string_view senderCert, std::int64_t senderTs,
                                             std::string_view senderNonce,
                                             std::string_view senderSig, common::TimePoint now,
                                             SenderReplayGuard* guard);

}  // namespace kestrava::quicktransfer
