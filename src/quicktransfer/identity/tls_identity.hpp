// The device's long-lived TLS identity (self-signed ECDSA P-256 certificate and key) and the
// receiver's TLS settings.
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

}  // namespace kestrava::quicktransfer
