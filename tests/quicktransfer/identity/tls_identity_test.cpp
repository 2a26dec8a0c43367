// Identity files and their renewal, the generated certificate's fields, and pinning over real
// TLS 1.3 handshakes on a local socket pair.
#include "quicktransfer/identity/tls_identity.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/hex.hpp"
#include "quicktransfer/transport/certificate.hpp"
#include "quicktransfer/transport/pinned_tls.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr auto kDay = std::chrono::hours(24);
const common::TimePoint kNow = common::FromUnixMilli(1'760'000'000'000);

std::string fingerprintOfPEM(const IdentityPEM& pem) {
  auto id = TLSIdentity::FromPEM(pem.certPEM, pem.keyPEM);
  EXPECT_TRUE(id.has_value());
  return id ? (*id)->CertSHA256Hex() : "";
}

// A stored identity whose certificate expires at `notAfter`.
IdentityPEM writeIdentityExpiringAt(const fs::path& dir, common::TimePoint notAfter) {
  auto pem = GenerateIdentityPEM(notAfter - 365 * kDay);
  EXPECT_TRUE(pem.has_value());
  WriteFile(dir / std::string(kIdentityCertFile), pem->certPEM);
  WriteFile(dir / std::string(kIdentityKeyFile), pem->keyPEM);
  return *pem;
}

TEST(TLSIdentity, CreatedOnceThenReloaded) {
  TempDir dir;
  const fs::path config = dir / "cfg";
  common::ManualClock clock(kNow);
  auto first = LoadOrCreateTLSIdentity(config, clock);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
  for (auto name : {kIdentityCertFile, kIdentityKeyFile}) {
    EXPECT_EQ(fs::status(config / std::string(name)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_TRUE(ReadFile(config / std::string(kIdentityCertFile))
                  .starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(ReadFile(config / std::string(kIdentityKeyFile))
                  .starts_with("-----BEGIN EC PRIVATE KEY-----\n"));

  auto second = LoadOrCreateTLSIdentity(config, clock);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->CertSHA256Hex(), (*first)->CertSHA256Hex());
  EXPECT_EQ((*first)->CertSHA256Hex().size(), 64u);
  EXPECT_EQ(common::HexEncode((*first)->CertSHA256Raw()), (*first)->CertSHA256Hex());
  EXPECT_EQ(CertificateFingerprint((*first)->CertificateDER()), (*first)->CertSHA256Hex());
}

TEST(TLSIdentity, RenewedWithinSevenDaysOfExpiry) {
  struct Row {
    std::chrono::hours untilExpiry;
    bool kept;
    const char* why;
  };
  for (const Row& row : {Row{6 * kDay, false, "6 days left: renewed"},
                         Row{8 * kDay, true, "8 days left: kept"}}) {
    TempDir dir;
    common::ManualClock clock(kNow);
    const std::string stored =
        fingerprintOfPEM(writeIdentityExpiringAt(dir.path(), kNow + row.untilExpiry));
    auto id = LoadOrCreateTLSIdentity(dir.path(), clock);
    ASSERT_TRUE(id.has_value()) << row.why;
    EXPECT_EQ((*id)->CertSHA256Hex() == stored, row.kept) << row.why;
    // Whatever was chosen is what the files now hold.
    auto again = LoadOrCreateTLSIdentity(dir.path(), clock);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->CertSHA256Hex(), (*id)->CertSHA256Hex()) << row.why;
  }
}

TEST(TLSIdentity, MismatchedOrBrokenFilesRegenerate) {
  struct Row {
    std::function<void(const fs::path&)> spoil;
    const char* why;
  };
  const std::vector<Row> rows = {
      {[](const fs::path& d) {
         auto other = GenerateIdentityPEM(kNow);
         WriteFile(d / std::string(kIdentityKeyFile), other->keyPEM);
       },
       "key of another certificate"},
      {[](const fs::path& d) { fs::remove(d / std::string(kIdentityKeyFile)); }, "key missing"},
      {[](const fs::path& d) { WriteFile(d / std::string(kIdentityCertFile), "not PEM"); },
       "certificate unparsable"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    common::ManualClock clock(kNow);
    const std::string stored =
        fingerprintOfPEM(writeIdentityExpiringAt(dir.path(), kNow + 300 * kDay));
    row.spoil(dir.path());
    auto id = LoadOrCreateTLSIdentity(dir.path(), clock);
    ASSERT_TRUE(id.has_value()) << row.why;
    EXPECT_NE((*id)->CertSHA256Hex(), stored) << row.why;
    auto reloaded = TLSIdentity::FromPEM(ReadFile(dir / std::string(kIdentityCertFile)),
                                         ReadFile(dir / std::string(kIdentityKeyFile)));
    ASSERT_TRUE(reloaded.has_value()) << row.why;
    EXPECT_EQ((*reloaded)->CertSHA256Hex(), (*id)->CertSHA256Hex()) << row.why;
  }
}

std::string encryptedKeyPEM(const std::string& plainPEM) {
  BIO* in = BIO_new_mem_buf(plainPEM.data(), static_cast<int>(plainPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  char pass[] = "secret";
  PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pass);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(key);
  return text;
}

TEST(TLSIdentity, FromPEMErrors) {
  auto pem = GenerateIdentityPEM(kNow);
  auto other = GenerateIdentityPEM(kNow);
  ASSERT_TRUE(pem && other);
  struct Row {
    std::string cert, key, want, why;
  };
  for (const Row& row : {
           Row{"", pem->keyPEM, "empty certificate chain", "no certificate block"},
           Row{pem->certPEM, "", "failed to parse private key", "no key block"},
           Row{pem->certPEM, other->keyPEM, "private key does not match public key",
               "key of another certificate"},
           Row{pem->certPEM, encryptedKeyPEM(pem->keyPEM), "failed to parse private key",
               "encrypted key: refused without prompting"},
       }) {
    auto id = TLSIdentity::FromPEM(row.cert, row.key);
    ASSERT_FALSE(id.has_value()) << row.why;
    EXPECT_EQ(id.error().Text(), row.want) << row.why;
  }
}

TEST(TLSIdentity, EmptyConfigDirStaysInMemory) {
  common::ManualClock clock(kNow);
  auto a = LoadOrCreateTLSIdentity(fs::path(), clock);
  auto b = LoadOrCreateTLSIdentity(fs::path(), clock);
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->CertSHA256Hex(), (*b)->CertSHA256Hex());
}

std::string nameEntry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return "";
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

std::int64_t unixSecondsOf(const ASN1_TIME* t) {
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0),
                                                              &ASN1_TIME_free);
  int days = 0, secs = 0;
  EXPECT_EQ(ASN1_TIME_diff(&days, &secs, epoch.get(), t), 1);
  return static_cast<std::int64_t>(days) * 86400 + secs;
}

TEST(TLSIdentity, GeneratedCertificateFields) {
  common::ManualClock clock(kNow);
  auto id = LoadOrCreateTLSIdentity(fs::path(), clock);
  ASSERT_TRUE(id.has_value());
  X509* cert = (*id)->Leaf();
  const std::int64_t nowSec = common::UnixMilli(kNow) / 1000;

  EXPECT_EQ(unixSecondsOf(X509_get0_notBefore(cert)), nowSec - 5 * 60);
  EXPECT_EQ(unixSecondsOf(X509_get0_notAfter(cert)), nowSec + 365 * 86400);
  EXPECT_EQ(nameEntry(X509_get_subject_name(cert), NID_commonName), "Kestrava Quick Transfer");
  EXPECT_EQ(nameEntry(X509_get_subject_name(cert), NID_organizationName), "Kestrava");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1) << "self-signed";
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);

  EVP_PKEY* pub = X509_get0_pubkey(cert);
  char group[32] = {};
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(pub, "group", group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "prime256v1");

  EXPECT_EQ(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr), nullptr) << "no SAN";
  EXPECT_GE(X509_get_ext_by_NID(cert, NID_basic_constraints, -1), 0) << "constraints present";
  EXPECT_EQ(X509_check_ca(cert), 0) << "not a CA";
  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));

  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 127);
  BN_free(serial);
}

// --- pinning over real handshakes ---------------------------------------------------------

struct HandshakeOutcome {
  bool clientOK = false;
  common::Status check;
};

// One TLS handshake over a local socket pair: the server presents `server`, the client pins
// with `pin`.
HandshakeOutcome handshake(const TLSIdentity& server, const PinnedTLSConfig& pin) {
  // The server may still write (session tickets, alerts) after the client closed its end.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread serverThread([&, fd = fds[1]] {
    SSL* ssl = SSL_new(server.ServerTLSConfig().get());
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);
    SSL_free(ssl);
    ::close(fd);
  });
  SSL* ssl = SSL_new(pin.Context().get());
  SSL_set_fd(ssl, fds[0]);
  HandshakeOutcome out;
  out.clientOK = SSL_connect(ssl) == 1;
  out.check = pin.CheckHandshake(ssl);
  ERR_clear_error();
  // Closing our end unblocks the server if the handshake stopped half way.
  ::shutdown(fds[0], SHUT_RDWR);
  serverThread.join();
  SSL_free(ssl);
  ::close(fds[0]);
  return out;
}

std::shared_ptr<const TLSIdentity> identityValidFrom(common::TimePoint t) {
  auto pem = GenerateIdentityPEM(t);
  EXPECT_TRUE(pem.has_value());
  auto id = TLSIdentity::FromPEM(pem->certPEM, pem->keyPEM);
  EXPECT_TRUE(id.has_value());
  return *id;
}

TEST(PinnedTLS, RefusesMalformedPins) {
  const std::string good(64, 'a');
  struct Row {
    std::string pin;
    const char* why;
  };
  for (const Row& row : {Row{std::string(64, 'A'), "upper case"},
                         Row{" " + good, "leading blank, no trimming"},
                         Row{good.substr(1), "63 digits"}, Row{"", "empty"}}) {
    auto cfg = PinnedClientTLSConfig(row.pin);
    ASSERT_FALSE(cfg.has_value()) << row.why;
    EXPECT_EQ(cfg.error().Text(), "invalid expected certificate SHA-256 hex") << row.why;
  }
}

TEST(PinnedTLS, MatchingPinCompletesTLS13) {
  auto server = identityValidFrom(std::chrono::system_clock::now());
  auto pin = PinnedClientTLSConfig(server->CertSHA256Hex());
  ASSERT_TRUE(pin.has_value());
  auto out = handshake(*server, *pin);
  EXPECT_TRUE(out.clientOK);
  EXPECT_TRUE(out.check.has_value()) << out.check.error().Text();
}

TEST(PinnedTLS, RefusesWrongOrExpiredCertificate) {
  const auto now = std::chrono::system_clock::now();
  auto current = identityValidFrom(now);
  auto other = identityValidFrom(now);
  auto expired = identityValidFrom(now - 400 * kDay);
  auto future = identityValidFrom(now + 2 * kDay);
  struct Row {
    std::shared_ptr<const TLSIdentity> server;
    std::string pin;
    const char* want;
    const char* why;
  };
  const std::vector<Row> rows = {
      {other, current->CertSHA256Hex(), "receiver certificate SHA-256 mismatch",
       "another certificate"},
      {expired, expired->CertSHA256Hex(), "peer certificate expired or not yet valid",
       "expired, digest matches"},
      {future, future->CertSHA256Hex(), "peer certificate expired or not yet valid",
       "not yet valid, digest matches"},
  };
  for (const Row& row : rows) {
    auto pin = PinnedClientTLSConfig(row.pin);
    ASSERT_TRUE(pin.has_value());
    auto out = handshake(*row.server, *pin);
    EXPECT_FALSE(out.clientOK) << row.why;
    ASSERT_FALSE(out.check.has_value()) << row.why;
    EXPECT_EQ(out.check.error().Text(), row.want) << row.why;
  }
}

TEST(PinnedTLS, ValidityEndsAreInclusive) {
  const auto created = common::FromUnixMilli(1'750'000'000'000);
  auto server = identityValidFrom(created);
  const auto notAfter = created + 365 * kDay;
  struct Row {
    common::TimePoint at;
    bool ok;
    const char* why;
  };
  for (const Row& row : {Row{notAfter, true, "at not-after"},
                         Row{notAfter + 1ms, false, "1 ms after not-after"},
                         Row{created - 5min, true, "at not-before"},
                         Row{created - 5min - 1ms, false, "1 ms before not-before"}}) {
    auto clock = std::make_shared<common::ManualClock>(row.at);
    auto pin = PinnedClientTLSConfig(server->CertSHA256Hex(), clock);
    ASSERT_TRUE(pin.has_value());
    auto out = handshake(*server, *pin);
    EXPECT_EQ(out.clientOK, row.ok) << row.why;
    EXPECT_EQ(out.check.has_value(), row.ok) << row.why;
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
