// Certificate encoding, fingerprints and validity, on OpenSSL 3.
#include "quicktransfer/transport/certificate.hpp"

#include <openssl/asn1.h>
#include <openssl/sha.h>

#include <memory>

#include "common/hex.hpp"

namespace kestrava::quicktransfer {
namespace {
// Lets a unique_ptr own an ASN1_TIME, so every return path frees it through OpenSSL.
struct ASN1TimeDeleter {
  void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};
}  // namespace

// Encodes in two passes: the first call only measures, the second writes. i2d_X509 advances the
// pointer it is given, hence the separate `p`. An encoding failure gives an empty vector.
std::vector<std::uint8_t> EncodeCertificateDER(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

std::array<std::uint8_t, 32> CertificateSHA256(const std::vector<std::uint8_t>& der) {
  std::array<std::uint8_t, 32> out{};
  SHA256(der.data(), der.size(), out.data());
  return out;
}

std::string CertificateFingerprint(const std::vector<std::uint8_t>& der) {
  return common::HexEncode(CertificateSHA256(der));
}

bool CertificateTimeUnixSeconds(const ASN1_TIME* t, std::int64_t& out) {
  std::unique_ptr<ASN1_TIME, ASN1TimeDeleter> epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0;
  int secs = 0;
  // The null check on `t` matters because ASN1_TIME_diff takes a null time as the current time. On
  // failure `out` is left untouched.
  if (!epoch || t == nullptr || ASN1_TIME_diff(&days, &secs, epoch.get(), t) != 1) return false;
  // One day and one hour after the epoch gives 86400 + 3600 = 90000.
  out = static_cast<std::int64_t>(days) * 86400 + secs;
  return true;
}

bool CertificateValidAt(X509* cert, std::int64_t nowMilli) {
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
  if (!CertificateTimeUnixSeconds(X509_get0_notBefore(cert), notBefore) ||
      !CertificateTimeUnixSeconds(X509_get0_notAfter(cert), notAfter)) {
    return false;
  }
  // Both ends are inclusive: with notAfter at second 1000, 1000000 ms is still valid and 1000001
  // ms is not.
  return nowMilli >= notBefore * 1000 && nowMilli <= notAfter * 1000;
}

}  // namespace kestrava::quicktransfer
