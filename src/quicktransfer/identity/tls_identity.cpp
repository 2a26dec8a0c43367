// Identity generation and loading, and the receiver's TLS context, on OpenSSL 3.
#include "quicktransfer/identity/tls_identity.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/hex.hpp"
#include "common/random.hpp"
#include "quicktransfer/transport/certificate.hpp"
#include "sysplatform/fsatomic/atomic_write.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;

// Identity files are a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxIdentityFileBytes = 1 << 20;
// A certificate this close to its end is not loaded, which makes LoadOrCreateTLSIdentity replace
// it. One issued for 365 days is therefore reused for up to 358, and the replacement has a
// different fingerprint.
constexpr auto kNearExpiry = std::chrono::hours(24 * 7);

struct BIODeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

// Identity files are never encrypted; without this OpenSSL would prompt on the terminal for a
// passphrase when a key file is.
int noPassphrase(char*, int, int, void*) { return 0; }

// The BIO reads the caller's memory without copying it, so the text must outlive the BIO. Its size
// must also fit an int.
BIOPtr memBIO(std::string_view text) {
  return BIOPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The data pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
// freed. An empty BIO gives an empty string.
std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Checks the size before allocating, so an oversized file is refused unread; exactly 1 MiB is
// still accepted.
common::Result<std::string> readSmallFile(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return common::Fail("read " + p.string() + ": " + ec.message());
  if (size > kMaxIdentityFileBytes) return common::Fail("read " + p.string() + ": file too large");
  std::ifstream in(p, std::ios::binary);
  if (!in) return common::Fail("read " + p.string() + ": cannot open");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file can shrink between the size query and the read; a partial text is reported as an
  // error instead of being passed on to the PEM parser.
  if (in.gcount() != static_cast<std::streamsize>(size)) {
    return common::Fail("read " + p.string() + ": short read");
  }
  return text;
}

// Each failure here, whether a missing file, a bad pair or a close expiry, comes back as an error,
// and LoadOrCreateTLSIdentity answers it by generating a new identity.
common::Result<std::shared_ptr<const TLSIdentity>> loadIdentityFiles(const fs::path& configDir,
                                                                     const common::Clock& clock) {
  auto certPEM = readSmallFile(configDir / kIdentityCertFile);
  if (!certPEM) return std::unexpected(certPEM.error());
  auto keyPEM = readSmallFile(configDir / kIdentityKeyFile);
  if (!keyPEM) return std::unexpected(keyPEM.error());
  auto identity = TLSIdentity::FromPEM(*certPEM, *keyPEM);
  if (!identity) return identity;
  const X509* leaf = (*identity)->Leaf();
  std::int64_t notAfter = 0;
  if (!CertificateTimeUnixSeconds(X509_get0_notAfter(leaf), notAfter)) {
    return common::Fail("invalid certificate validity");
  }
  // Both sides are in milliseconds. A certificate with exactly 7 days left still loads; with one
  // millisecond less it does not. Only the leaf's expiry is looked at, not that of further chain
  // certificates.
  if (common::UnixMilli(clock.Now() + kNearExpiry) > notAfter * 1000) {
    return common::Fail("certificate near expiry");
  }
  return identity;
}

// Builds the extension from OpenSSL's configuration syntax, where a leading "critical," sets the
// critical flag. The certificate is given as both issuer and subject because it is self-signed.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// Uniformly random below 2^127 (the top bit cleared so the DER integer stays positive without a
// padding byte), and never zero.
bool setRandomSerial(X509* cert) {
  std::array<std::uint8_t, 16> bytes{};
  do {
    if (!common::SecureRandomBytes(bytes)) return false;
    // BN_bin2bn reads the bytes as big-endian, so the first byte holds the top bit: 0xFF becomes
    // 0x7F. Masking comes before the zero test, since 0x80 followed by zeros would otherwise turn
    // into zero unnoticed.
    bytes[0] &= 0x7F;
  } while (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  BIGNUM* bn = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (bn == nullptr) return false;
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  if (serial == nullptr) return false;
  int ok = X509_set_serialNumber(cert, serial);
  // The certificate holds its own copy of the serial, so the temporary is released on success and
  // failure alike.
  ASN1_INTEGER_free(serial);
  return ok == 1;
}

std::shared_ptr<SSL_CTX> wrapCtx(SSL_CTX* ctx) {
  return std::shared_ptr<SSL_CTX>(ctx, [](SSL_CTX* c) { SSL_CTX_free(c); });
}

}  // namespace

// chain_ and key_ are raw owning pointers, each holding one reference. The server context has
// references of its own, so a context that a caller still holds stays usable after the identity is
// gone.
TLSIdentity::~TLSIdentity() {
  for (X509* c : chain_) X509_free(c);
  EVP_PKEY_free(key_);
}

common::Result<std::shared_ptr<const TLSIdentity>> TLSIdentity::FromPEM(std::string_view certPEM,
                                                                         std::string_view keyPEM) {
  // Creating the object first means that each early return below frees whatever has been parsed so
  // far through the destructor.
  std::shared_ptr<TLSIdentity> id(new TLSIdentity());
  {
    BIOPtr bio = memBIO(certPEM);
    if (!bio) return common::Fail("out of memory");
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
      id->chain_.push_back(cert);
    }
    // The loop ends on a failed read, and even the normal end of the text leaves a "no start line"
    // error in the queue.
    ERR_clear_error();
  }
  if (id->chain_.empty()) return common::Fail("empty certificate chain");
  {
    BIOPtr bio = memBIO(keyPEM);
    if (!bio) return common::Fail("out of memory");
    id->key_ = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  }
  if (id->key_ == nullptr) {
    ERR_clear_error();
    return common::Fail("failed to parse private key");
  }
  // Only the first certificate is matched with the key, so the leaf must come first in the PEM
  // text. This also catches a certificate and key file left over from different identities, as the
  // two are written separately.
  if (X509_check_private_key(id->chain_.front(), id->key_) != 1) {
    ERR_clear_error();
    return common::Fail("private key does not match public key");
  }
  id->certDER_ = EncodeCertificateDER(id->chain_.front());
  if (id->certDER_.empty()) return common::Fail("failed to encode certificate");
  id->certSHA256Raw_ = CertificateSHA256(id->certDER_);
  id->certSHA256Hex_ = common::HexEncode(id->certSHA256Raw_);

  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return common::Fail("failed to create TLS server context");
  // Ownership is taken before any configuration, so the error returns below release the context.
  auto ctx = wrapCtx(raw);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(raw, id->chain_.front()) != 1 ||
      SSL_CTX_use_PrivateKey(raw, id->key_) != 1 || SSL_CTX_check_private_key(raw) != 1) {
    ERR_clear_error();
    return common::Fail("failed to configure TLS server context");
  }
  // The leaf at index 0 is already installed, so only the rest is added. The add1 form takes an
  // extra reference; the add0 form would hand over the one in chain_, which the destructor would
  // then free a second time.
  for (std::size_t i = 1; i < id->chain_.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(raw, id->chain_[i]) != 1) {
      ERR_clear_error();
      return common::Fail("failed to configure TLS server context");
    }
  }
  // The TLS handshake does not identify the sender; the sender proof in the control channel's
  // hello does that.
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  id->serverCtx_ = std::move(ctx);
  return std::shared_ptr<const TLSIdentity>(std::move(id));
}

// Builds the certificate in memory and signs it with its own new key. The steps are chained
// through ok, so the first failure skips the remaining ones and a single check reports it.
common::Result<IdentityPEM> GenerateIdentityPEM(common::TimePoint now) {
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return common::Fail("failed to generate ECDSA P-256 key");
  X509Ptr cert(X509_new());
  if (!cert) return common::Fail("out of memory");
  const auto nowSec = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 && setRandomSerial(cert.get());
  // This pointer leads into the certificate, so adding entries changes the subject directly. The
  // finished name is then copied as the issuer, as a self-signed certificate needs.
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("Kestrava"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("Kestrava Quick Transfer"),
                                  -1, -1, 0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1;
  // The start lies a little in the past so that a peer whose clock runs slightly behind does not
  // see a certificate that is not yet valid. For nowSec 1,000,000 the range is 999,700 to
  // 32,536,000.
  ok = ok && ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(nowSec - 5 * 60)) &&
       ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                     static_cast<time_t>(nowSec + 365LL * 24 * 3600));
  // Signing has to come last because the signature covers the key, the names, the dates and the
  // extensions; a later change would invalidate it. X509_sign returns the signature's size, hence
  // the test for more than zero.
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1 &&
       addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
       addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
       addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) {
    ERR_clear_error();
    return common::Fail("failed to create certificate");
  }
  BIOPtr certBio(BIO_new(BIO_s_mem()));
  BIOPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      // The traditional form of an EC key is the SEC 1 structure under "EC PRIVATE KEY".
      PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    ERR_clear_error();
    return common::Fail("failed to encode identity");
  }
  return IdentityPEM{bioText(certBio.get()), bioText(keyBio.get())};
}

// The reason a load failed is dropped, and a new identity takes the place of the old files. If
// only one of the two files gets written, the pair no longer matches and the next start generates
// again.
common::Result<std::shared_ptr<const TLSIdentity>> LoadOrCreateTLSIdentity(
    const fs::path& configDir, const common::Clock& clock) {
  if (!configDir.empty()) {
    if (auto loaded = loadIdentityFiles(configDir, clock)) return loaded;
  }
  auto pem = GenerateIdentityPEM(clock.Now());
  if (!pem) return std::unexpected(pem.error());
  if (!configDir.empty()) {
    // Write failures are ignored on purpose: this run uses the new identity and the next start
    // makes another one.
    std::error_code ec;
    // create_directories returns true only when it made the folder, so the permissions of a folder
    // that already existed are left alone.
    if (!fs::exists(configDir, ec) && fs::create_directories(configDir, ec)) {
      fs::permissions(configDir, fs::perms::owner_all, ec);
    }
    (void)sysplatform::fsatomic::WriteFileAtomic(configDir / kIdentityCertFile, pem->certPEM,
                                                 sysplatform::fsatomic::kPrivateFileMode);
    (void)sysplatform::fsatomic::WriteFileAtomic(configDir / kIdentityKeyFile, pem->keyPEM,
                                                 sysplatform::fsatomic::kPrivateFileMode);
  }
  // The new identity is parsed from the same text that was written, so this run and a later start
  // that loads those files share one fingerprint.
  return TLSIdentity::FromPEM(pem->certPEM, pem->keyPEM);
}

common::Result<std::shared_ptr<const TLSIdentity>> LoadOrCreateTLSIdentity(
    const fs::path& configDir) {
  return LoadOrCreateTLSIdentity(configDir, *common::RealClock());
}

}  // namespace kestrava::quicktransfer
