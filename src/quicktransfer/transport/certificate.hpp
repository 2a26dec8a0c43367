// Facts about one X.509 certificate that both ends of a connection need: its DER bytes, its
// SHA-256 (the pin) and whether a moment lies inside its validity period.
#pragma once

#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrava::quicktransfer {

// Empty when the certificate cannot be encoded.
std::vector<std::uint8_t> EncodeCertificateDER(X509* cert);
std::array<std::uint8_t, 32> CertificateSHA256(const std::vector<std::uint8_t>& der);
// SHA-256 of DER bytes, lower-case hex (the fingerprint of any certificate).
std::string CertificateFingerprint(const std::vector<std::uint8_t>& der);

// Unix seconds of an ASN.1 time, without the platform's timegm; false when it cannot be read.
bool CertificateTimeUnixSeconds(const ASN1_TIME* t, std::int64_t& out);
// Both ends of the validity period included; times compared in milliseconds.
bool CertificateValidAt(X509* cert, std::int64_t nowMilli);

}  // namespace kestrava::quicktransfer
