// The device's long-lived TLS identity (self-signed ECDSA P-256 certificate and key), the
// receiver's TLS settings, and the sender's pinned-certificate TLS settings.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::string_view kIdentityCertFile = "quicktransfer-cert.pem";
inline constexpr std::string_view kIdentityKeyFile = "quicktransfer-key.pem";

// Immutable after loading; shared as std::shared_ptr<const TLSIdentity> by the engine, the
// receiver and every sender.
class TLSIdentity {
 public:
  // Loads a certificate chain and its private key from PEM text; the key must belong to the
  // first certificate.
  static common::Result<std::shared_ptr<const TLSIdentity>> FromPEM(std::string_view certPEM,
                                                                    std::string_view keyPEM);

  ~TLSIdentity();
  TLSIdentity(const TLSIdentity&) = delete;
  TLSIdentity& operator=(const TLSIdentity&) = delete;

  // SHA-256 of the leaf certificate's DER bytes: the device's identity everywhere.
  const std::string& CertSHA256Hex() const { return certSHA256Hex_; }
  const std::array<std::uint8_t, 32>& CertSHA256Raw() const { return certSHA256Raw_; }
  // The leaf certificate's DER bytes.
  const std::vector<std::uint8_t>& CertificateDER() const { return certDER_; }
  // Borrowed handles for OpenSSL calls that up-reference what they keep. Never modify them.
  X509* Leaf() const { return chain_.front(); }
  EVP_PKEY* PrivateKey() const { return key_; }

  // The receiver's listener settings: this certificate and key, TLS 1.3 as both the lowest and
  // the highest version, no client certificate requested. Built once; every call returns the
  // same context.
  std::shared_ptr<SSL_CTX> ServerTLSConfig() const { return serverCtx_; }

 private:
  TLSIdentity() = default;

  std::vector<X509*> chain_;
  EVP_PKEY* key_ = nullptr;
  std::vector<std::uint8_t> certDER_;
  std::array<std::uint8_t, 32> certSHA256Raw_{};
  std::string certSHA256Hex_;
  std::shared_ptr<SSL_CTX> serverCtx_;
};

// Loads the identity files of `configDir`, or creates a new identity when they are missing,
// unreadable, mismatched or within 7 days of their certificate's expiry (by `clock`). New files
// are written with permission 0600 (folder 0700); a failed write is ignored, so the new identity
// serves this run only. An empty `configDir` keeps the identity in memory.
common::Result<std::shared_ptr<const TLSIdentity>> LoadOrCreateTLSIdentity(
    const std::filesystem::path& configDir, const common::Clock& clock);
common::Result<std::shared_ptr<const TLSIdentity>> LoadOrCreateTLSIdentity(
    const std::filesystem::path& configDir);

// A freshly generated certificate and SEC 1 key, PEM-encoded ("CERTIFICATE", "EC PRIVATE KEY"),
// valid from `now` - 5 minutes to `now` + 365 days.
struct IdentityPEM {
  std::string certPEM;
  std::string keyPEM;
};
common::Result<IdentityPEM> GenerateIdentityPEM(common::TimePoint now);

// The sender's TLS settings for one receiver: TLS 1.3 only, and in place of chain and host-name
// verification the four pinning checks on the receiver's leaf certificate.
class PinnedTLSConfig {
 public:
  // A context for SSL_new on the client side. A failed check aborts the handshake.
  const std::shared_ptr<SSL_CTX>& Context() const { return ctx_; }

  // Called by the connection code after a handshake attempt on an SSL made from Context().
  // Returns the exact message of the pinning check that failed during the handshake; after a
  // completed handshake the four checks are run again on the negotiated peer certificate.
  // A handshake that failed for another reason (transport, protocol) gives success here, so the
  // caller reports its own error.
  common::Status CheckHandshake(const SSL* ssl) const;

 private:
  friend common::Result<PinnedTLSConfig> PinnedClientTLSConfig(std::string_view,
                                                               std::shared_ptr<const common::Clock>);
  std::shared_ptr<SSL_CTX> ctx_;
};

// `expectedCertSha256Hex` must be 64 lower-case hex digits as given, else
// "invalid expected certificate SHA-256 hex". The validity check reads `clock`.
common::Result<PinnedTLSConfig> PinnedClientTLSConfig(
    std::string_view expectedCertSha256Hex,
    std::shared_ptr<const common::Clock> clock = common::RealClock());

// SHA-256 of DER bytes, lower-case hex (the fingerprint of any certificate).
std::string CertificateFingerprint(const std::vector<std::uint8_t>& der);

}  // namespace kestrava::quicktransfer
