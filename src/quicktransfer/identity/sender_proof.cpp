// Sender-proof signing and verification with ECDSA P-256 over SHA-256 (OpenSSL 3), and the
// receiver's replay guard.
#include "quicktransfer/identity/sender_proof.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "common/base64.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "quicktransfer/transport/certificate.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

// Signs and checks a short text that ties a sender's certificate to one receiver at one moment.
// Signer and verifier build that text through formatSenderProofMessage, so both work on the same
// bytes. Verification tests form, clock and size before it decodes, parses and does the signature
// arithmetic, and it consults the replay guard last. The guard's map is the only state kept
// between calls, and a mutex protects it. The two limits here count decoded bytes.
constexpr std::size_t kMaxSenderCertBytes = 4096;
constexpr std::size_t kMaxSenderSigBytes = 256;

struct MDCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MDCtxPtr = std::unique_ptr<EVP_MD_CTX, MDCtxDeleter>;

// Both sides pass the receiver fingerprint through this before the hex check, so surrounding
// spaces or upper-case digits do not lead to a different signed text.
std::string normalisedFingerprint(std::string_view hex) {
  return common::ToLowerASCII(common::TrimSpace(hex));
}

// |a - b| without signed overflow, for timestamps a peer chose freely.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  // Unsigned subtraction wraps instead of overflowing: for a = 2^63 - 1 and b = -1 the result is
  // 2^63, which a signed subtraction could not hold.
  auto ua = static_cast<std::uint64_t>(a);
  auto ub = static_cast<std::uint64_t>(b);
  return a >= b ? ua - ub : ub - ua;
}

// The base id tells only that the key is an elliptic-curve one, so the curve is compared by name;
// OpenSSL reports P-256 as "prime256v1".
bool isP256Key(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &len) != 1) {
    return false;
  }
  return std::string_view(group, len) == "prime256v1";
}

}  // namespace

bool SenderReplayGuard::Accept(std::string_view fingerprint, std::string_view nonce,
                               common::TimePoint now) {
  const std::int64_t nowMilli = common::UnixMilli(now);
  std::string key;
  key.reserve(fingerprint.size() + 1 + nonce.size());
  key.append(fingerprint).append(":").append(nonce);
  std::lock_guard lock(mu_);
  // Old entries are dropped during calls, as no timer does it. At nowMilli 1,000,000 the cut is
  // 40,000: an entry of 39,999 goes and one of 40,000 stays.
  std::erase_if(seen_, [&](const auto& entry) { return entry.second < nowMilli - kReplayMemoryMilli; });
  if (seen_.contains(key)) return false;
  // Making room before the insert keeps the map at 512 entries or fewer. It is ordered by key, not
  // by time, so finding the oldest entry takes a full scan.
  if (seen_.size() >= kReplayGuardCapacity) {
    auto oldest = std::min_element(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    });
    seen_.erase(oldest);
  }
  // The lookup and this insert share one lock, so of two threads bringing the same proof at once
  // just one gets true.
  seen_.emplace(std::move(key), nowMilli);
  return true;
}

std::size_t SenderReplayGuard::Size() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

std::shared_ptr<SenderReplayGuard> NewSenderReplayGuard() {
  return std::make_shared<SenderReplayGuard>();
}

std::string formatSenderProofMessage(std::string_view receiverCertSha256Hex, std::int64_t senderTs,
                                     std::string_view senderNonce) {
  std::string msg(kSenderProofLabel);
  msg += '\n';
  msg += common::ToLowerASCII(receiverCertSha256Hex);
  msg += '\n';
  msg += std::to_string(senderTs);
  msg += '\n';
  // The nonce goes in exactly as given, unlike the fingerprint, so a change of its letter case
  // between signing and verifying would break the signature.
  msg.append(senderNonce);
  return msg;
}

common::Result<SenderProof> SignSenderProof(const TLSIdentity* identity,
                                            std::string_view receiverCertSha256Hex,
                                            common::TimePoint now) {
  if (identity == nullptr || identity->CertificateDER().empty()) {
    return common::Fail("missing sender TLS certificate");
  }
  EVP_PKEY* key = identity->PrivateKey();
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    return common::Fail("sender private key is not ECDSA");
  }
  const std::string receiver = normalisedFingerprint(receiverCertSha256Hex);
  if (!IsSHA256Hex(receiver)) return common::Fail("invalid receiver certificate SHA-256");
  auto nonce = common::RandomHex(16);
  if (!nonce) return std::unexpected(nonce.error());

  SenderProof proof;
  proof.senderTs = common::UnixMilli(now);
  proof.senderNonce = *nonce;
  const std::string message = formatSenderProofMessage(receiver, proof.senderTs, proof.senderNonce);

  MDCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t sigLen = 0;
  // Without an output buffer, EVP_DigestSign only reports the largest size the signature can have;
  // the second call below makes the signature.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &sigLen,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    // OpenSSL's error queue belongs to the thread, and entries left in it could be taken for the
    // failure of a later, unrelated TLS call.
    ERR_clear_error();
    return common::Fail("failed to sign sender proof");
  }
  std::vector<std::uint8_t> sig(sigLen);
  if (EVP_DigestSign(ctx.get(), sig.data(), &sigLen,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ERR_clear_error();
    return common::Fail("failed to sign sender proof");
  }
  // A DER-encoded ECDSA signature varies in length, so fewer bytes may be used than were reserved;
  // the unused tail must not be encoded with it.
  sig.resize(sigLen);
  proof.senderCert = common::Base64StdEncode(identity->CertificateDER());
  proof.senderSig = common::Base64StdEncode(sig);
  return proof;
}

std::optional<std::string> VerifySenderProof(std::string_view receiverCertSha256Hex,
                                             std::string_view senderCert, std::int64_t senderTs,
                                             std::string_view senderNonce,
                                             std::string_view senderSig, common::TimePoint now,
                                             SenderReplayGuard* guard) {
  const std::string receiver = normalisedFingerprint(receiverCertSha256Hex);
  if (!IsSHA256Hex(receiver) || senderCert.empty() || senderSig.empty()) return std::nullopt;
  if (!IsNonceHex(senderNonce)) return std::nullopt;
  // A difference of exactly 900,000 ms still passes; one millisecond more is refused.
  if (distance(common::UnixMilli(now), senderTs) > static_cast<std::uint64_t>(kSenderProofMaxSkewMilli)) {
    return std::nullopt;
  }
  // Bound the decoded sizes by the encoded lengths first, so no peer text is decoded at length.
  if (senderCert.size() > (kMaxSenderCertBytes + 2) / 3 * 4 ||
      senderSig.size() > (kMaxSenderSigBytes + 2) / 3 * 4) {
    return std::nullopt;
  }
  auto certDER = common::Base64StdDecode(senderCert);
  auto sig = common::Base64StdDecode(senderSig);
  // The encoded limits round up to whole Base64 groups: 5,464 characters pass for the certificate
  // but can hold 4,098 bytes, so the decoded sizes are checked again.
  if (!certDER || certDER->empty() || certDER->size() > kMaxSenderCertBytes || !sig ||
      sig->empty() || sig->size() > kMaxSenderSigBytes) {
    return std::nullopt;
  }

  const unsigned char* p = certDER->data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(certDER->size())), &X509_free);
  // d2i_X509 moves p past what it parsed. Bytes left over are refused because the fingerprint
  // below is taken over the whole buffer, so a padded copy of one certificate would count as
  // another sender.
  if (!cert || p != certDER->data() + certDER->size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  // This key is borrowed from the certificate and must not be freed here; it stays valid as long
  // as cert does.
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  if (pub == nullptr || !isP256Key(pub)) {
    ERR_clear_error();
    return std::nullopt;
  }
  const std::string message = formatSenderProofMessage(receiver, senderTs, senderNonce);
  MDCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub) != 1 ||
      EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string fingerprint = CertificateFingerprint(*certDER);
  // The guard comes after the signature check so that proofs which fail take no place in its
  // limited memory. A null guard skips the replay check.
  if (guard != nullptr && !guard->Accept(fingerprint, senderNonce, now)) return std::nullopt;
  return fingerprint;
}

}  // namespace kestrava::quicktransfer
