// Sender proofs: the signed message, the clock window, replays, key types and the guard's cap.
#include "quicktransfer/identity/sender_proof.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>

#include "common/base64.hpp"
#include "common/strings.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;

// A fixed time with a millisecond part of 123, so that a timestamp cut to whole seconds would not
// match.
const common::TimePoint kNow = common::FromUnixMilli(1'760'000'000'123);

// Makes a fresh key and certificate on each call, so two calls give identities with different
// fingerprints.
std::shared_ptr<const TLSIdentity> newIdentity() {
  auto pem = GenerateIdentityPEM(kNow);
  EXPECT_TRUE(pem.has_value());
  auto id = TLSIdentity::FromPEM(pem->certPEM, pem->keyPEM);
  EXPECT_TRUE(id.has_value());
  return *id;
}

// A self-signed certificate on another curve, to check that only P-256 is accepted.
std::shared_ptr<const TLSIdentity> identityOnCurve(const char* curve) {
  // The key, certificate and both memory buffers are owned here and freed by hand at the end of
  // the function.
  EVP_PKEY* key = EVP_EC_gen(curve);
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("other"), -1, -1, 0);
  // Using the subject as issuer and signing with the certificate's own key is what makes it
  // self-signed.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // Both offsets are in seconds from the real clock, not from kNow, so the certificate is valid
  // for one hour from the moment of the test.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // Signing has to come after all the fields are set, because the signature covers them.
  X509_sign(cert, key, EVP_sha384());
  BIO* certBio = BIO_new(BIO_s_mem());
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* c = nullptr;
  char* k = nullptr;
  // This returns a pointer into the buffer and a length, with no terminating zero byte. The
  // strings below are therefore built with the length, and before the buffers are freed.
  long cn = BIO_get_mem_data(certBio, &c);
  long kn = BIO_get_mem_data(keyBio, &k);
  auto id = TLSIdentity::FromPEM(std::string(c, cn), std::string(k, kn));
  BIO_free(certBio);
  BIO_free(keyBio);
  X509_free(cert);
  EVP_PKEY_free(key);
  EXPECT_TRUE(id.has_value());
  return *id;
}

// Unpacks a proof into the separate arguments of the verifier. Without a guard there is no replay
// check, which lets tests verify the same proof several times.
std::optional<std::string> verify(const std::string& receiver, const SenderProof& p,
                                  common::TimePoint now, SenderReplayGuard* guard = nullptr) {
  return VerifySenderProof(receiver, p.senderCert, p.senderTs, p.senderNonce, p.senderSig, now,
                           guard);
}

TEST(SenderProof, LabelIsTwentySevenBytes) {
  // The label is part of the signed bytes, so changing it would invalidate proofs between peers
  // that disagree on it.
  EXPECT_EQ(kSenderProofLabel.size(), 27u);
}

TEST(SenderProof, MessageForm) {
  // The parts are joined by single line feeds with none at the end. The fingerprint is lower-cased
  // and the timestamp is plain decimal, with a minus sign if negative.
  EXPECT_EQ(formatSenderProofMessage(std::string(64, 'A'), -5, "00ff"),
            "kestrava/kbp/sender-proof/1\n" + std::string(64, 'a') + "\n-5\n00ff");
}

TEST(SenderProof, SignedProofVerifiesToSenderFingerprint) {
  auto sender = newIdentity();
  auto receiver = newIdentity();
  auto proof = SignSenderProof(sender.get(), receiver->CertSHA256Hex(), kNow);
  ASSERT_TRUE(proof.has_value()) << proof.error().Text();
  EXPECT_EQ(proof->senderTs, common::UnixMilli(kNow));
  EXPECT_TRUE(IsNonceHex(proof->senderNonce));
  auto got = verify(receiver->CertSHA256Hex(), *proof, kNow);
  ASSERT_TRUE(got.has_value());
  // A successful check returns the fingerprint of the certificate that signed, which tells the
  // caller who the sender is.
  EXPECT_EQ(*got, sender->CertSHA256Hex());
  // The receiver's own fingerprint is trimmed and lower-cased on both sides.
  std::string upper = " " + common::ToUpperASCII(receiver->CertSHA256Hex()) + "\t";
  auto proof2 = SignSenderProof(sender.get(), upper, kNow);
  ASSERT_TRUE(proof2.has_value());
  EXPECT_TRUE(verify(upper, *proof2, kNow).has_value());
}

TEST(SenderProof, SigningErrors) {
  auto sender = newIdentity();
  struct Row {
    const TLSIdentity* identity;
    std::string receiver;
    const char* want;
    const char* why;
  };
  // Each row breaks one thing: the first has a valid receiver, the second is one digit short, and
  // the third has the right length but a letter outside hex.
  for (const Row& row : {
           Row{nullptr, std::string(64, 'a'), "missing sender TLS certificate", "no identity"},
           Row{sender.get(), std::string(63, 'a'), "invalid receiver certificate SHA-256",
               "63 digits"},
           Row{sender.get(), std::string(64, 'g'), "invalid receiver certificate SHA-256",
               "not hex"},
       }) {
    auto proof = SignSenderProof(row.identity, row.receiver, kNow);
    ASSERT_FALSE(proof.has_value()) << row.why;
    EXPECT_EQ(proof.error().Text(), row.want) << row.why;
  }
}

// The window is the same in both directions and includes its ends, so 15 minutes pass and one
// millisecond more does not.
TEST(SenderProof, ClockWindowIsFifteenMinutesToTheMillisecond) {
  auto sender = newIdentity();
  const std::string receiver = newIdentity()->CertSHA256Hex();
  auto proof = SignSenderProof(sender.get(), receiver, kNow);
  ASSERT_TRUE(proof.has_value());
  struct Row {
    common::TimePoint receiverNow;
    bool ok;
    const char* why;
  };
  for (const Row& row : {Row{kNow + 15min, true, "exactly 15 min later"},
                         Row{kNow - 15min, true, "exactly 15 min earlier"},
                         Row{kNow + 15min + 1ms, false, "15 min 1 ms later"},
                         Row{kNow - 15min - 1ms, false, "15 min 1 ms earlier"}}) {
    EXPECT_EQ(verify(receiver, *proof, row.receiverNow).has_value(), row.ok) << row.why;
  }
}

TEST(SenderProof, ReplayRefusedWithinSixteenMinutes) {
  auto sender = newIdentity();
  const std::string receiver = newIdentity()->CertSHA256Hex();
  auto proof = SignSenderProof(sender.get(), receiver, kNow);
  ASSERT_TRUE(proof.has_value());
  auto guard = NewSenderReplayGuard();
  EXPECT_TRUE(verify(receiver, *proof, kNow, guard.get()).has_value()) << "first use";
  // Ten minutes is still inside the clock window, so the guard alone can refuse this second use.
  EXPECT_FALSE(verify(receiver, *proof, kNow + 10min, guard.get()).has_value()) << "replay";
  // The refused replay does not add a second entry.
  EXPECT_EQ(guard->Size(), 1u);
}

TEST(SenderProof, RefusedProofs) {
  auto sender = newIdentity();
  auto p384 = identityOnCurve("P-384");
  const std::string receiver = newIdentity()->CertSHA256Hex();
  const std::string otherReceiver = newIdentity()->CertSHA256Hex();
  // The base for most rows below, each of which changes one field of a copy.
  auto good = *SignSenderProof(sender.get(), receiver, kNow);

  struct Row {
    SenderProof proof;
    const char* why;
  };
  std::vector<Row> rows;
  // The signature itself is correct, but it covers another receiver's fingerprint, so it cannot be
  // passed on to this one.
  rows.push_back({*SignSenderProof(sender.get(), otherReceiver, kNow),
                  "signed for another receiver"});
  // Signing with this key succeeds, so the refusal has to come from the verifier.
  rows.push_back({*SignSenderProof(p384.get(), receiver, kNow), "P-384 certificate"});
  {
    SenderProof p = good;
    p.senderNonce = common::ToUpperASCII(p.senderNonce);
    // A nonce made up of digits alone has no letter to change; this puts an upper-case one in, so
    // the row always differs from the good proof.
    if (p.senderNonce == good.senderNonce) p.senderNonce[0] = 'A';
    rows.push_back({p, "upper-case nonce"});
  }
  {
    SenderProof p = good;
    // One millisecond stays well inside the clock window, so the signature is what fails.
    p.senderTs += 1;
    rows.push_back({p, "timestamp changed after signing"});
  }
  {
    SenderProof p = good;
    p.senderCert.clear();
    rows.push_back({p, "no certificate"});
  }
  {
    SenderProof p = good;
    p.senderSig = "!!!!";
    rows.push_back({p, "signature not Base64"});
  }
  {
    SenderProof p = good;
    // One byte over the limit of 4096, counted after Base64 decoding.
    std::vector<std::uint8_t> big(4097, 0x30);
    p.senderCert = common::Base64StdEncode(big);
    rows.push_back({p, "certificate over 4096 bytes"});
  }
  {
    SenderProof p = good;
    std::vector<std::uint8_t> big(257, 0x30);
    p.senderSig = common::Base64StdEncode(big);
    rows.push_back({p, "signature over 256 bytes"});
  }
  for (const Row& row : rows) {
    EXPECT_FALSE(verify(receiver, row.proof, kNow).has_value()) << row.why;
  }
  // Shows that the refusals above come from the changes and not from the base proof.
  EXPECT_TRUE(verify(receiver, good, kNow).has_value()) << "the unmodified proof still verifies";
  EXPECT_FALSE(verify(std::string(63, 'a'), good, kNow).has_value()) << "bad receiver pin";
}

TEST(SenderReplayGuard, CapEvictsOldestAndForgetsAfterSixteenMinutes) {
  auto guard = NewSenderReplayGuard();
  const std::string fp(64, 'a');
  // Pads the number with zeros to the 32 digits of a nonce, so 7 becomes 31 zeros and a 7.
  auto nonce = [](int i) {
    std::string n = std::to_string(i);
    return std::string(32 - n.size(), '0') + n;
  };
  // The times are 1 ms apart, which makes nonce 0 clearly the oldest once the guard is full.
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(guard->Accept(fp, nonce(i), kNow + std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(guard->Size(), 512u);
  EXPECT_TRUE(guard->Accept(fp, nonce(512), kNow + 600ms));
  EXPECT_EQ(guard->Size(), 512u) << "never above 512";
  // Taking nonce 0 in again pushes out nonce 1, the oldest at that point. That is why the next
  // line tries nonce 2, which is still held.
  EXPECT_TRUE(guard->Accept(fp, nonce(0), kNow + 601ms)) << "the oldest was evicted";
  EXPECT_FALSE(guard->Accept(fp, nonce(2), kNow + 602ms)) << "younger ones are still known";
  EXPECT_TRUE(guard->Accept(std::string(64, 'b'), nonce(2), kNow + 603ms))
      << "the key includes the sender";

  // Entries older than 16 minutes are dropped at the next call.
  EXPECT_TRUE(guard->Accept(fp, nonce(3), kNow + 603ms + 16min + 1ms));
  EXPECT_EQ(guard->Size(), 1u);
}

TEST(SenderReplayGuard, EntryExactlySixteenMinutesOldIsStillKnown) {
  SenderReplayGuard guard;
  const std::string fp(64, 'c');
  ASSERT_TRUE(guard.Accept(fp, std::string(32, '1'), kNow));
  // The limit includes its end: at exactly 16 minutes the entry still blocks.
  EXPECT_FALSE(guard.Accept(fp, std::string(32, '1'), kNow + 16min));
  // Passes because the refused attempt did not renew the entry; had it done so, the nonce would be
  // just 1 ms old here.
  EXPECT_TRUE(guard.Accept(fp, std::string(32, '1'), kNow + 16min + 1ms));
}

}  // namespace
}  // namespace kestrava::quicktransfer
