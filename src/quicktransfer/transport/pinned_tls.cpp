// Pinned client contexts: the four pinning checks run inside OpenSSL's verification and again
// on the negotiated certificate, on OpenSSL 3.
#include "quicktransfer/transport/pinned_tls.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/hex.hpp"
#include "quicktransfer/transport/certificate.hpp"

namespace kestrava::quicktransfer {
namespace {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Per-context pinning state, owned by the SSL_CTX through its ex_data so that SSL objects that
// outlive the PinnedTLSConfig still find it.
struct PinState {
  std::array<std::uint8_t, 32> expected{};
  std::shared_ptr<const common::Clock> clock;
};

void freePinState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<PinState*>(ptr);
}

int pinStateIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePinState);
  return index;
}

// Per-connection record of the first failed check: a pointer to one of the static messages.
int pinFailureIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

constexpr const char* kNotTLS13 = "connection did not negotiate TLS 1.3";
constexpr const char* kMissingLeaf = "missing peer leaf certificate";
constexpr const char* kOutsideValidity = "peer certificate expired or not yet valid";
constexpr const char* kPinMismatch = "receiver certificate SHA-256 mismatch";

// The four pinning checks in their order; nullptr when all pass.
const char* runPinChecks(const SSL* ssl, X509* leaf, const PinState& state) {
  if (SSL_version(ssl) != TLS1_3_VERSION) return kNotTLS13;
  if (leaf == nullptr) return kMissingLeaf;
  if (!CertificateValidAt(leaf, state.clock->NowMilli())) return kOutsideValidity;
  auto digest = CertificateSHA256(EncodeCertificateDER(leaf));
  if (CRYPTO_memcmp(digest.data(), state.expected.data(), digest.size()) != 0) return kPinMismatch;
  return nullptr;
}

// Replaces chain verification: only the leaf (depth 0) is judged, and only by the pin, so the
// self-signed certificate's "preverified" failures are deliberately ignored.
int pinVerifyCallback(int /*preverified*/, X509_STORE_CTX* storeCtx) {
  if (X509_STORE_CTX_get_error_depth(storeCtx) != 0) return 1;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  auto* state = static_cast<const PinState*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinStateIndex()));
  if (state == nullptr) return 0;
  const char* failure = runPinChecks(ssl, X509_STORE_CTX_get_current_cert(storeCtx), *state);
  if (failure == nullptr) {
    X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
    return 1;
  }
  if (SSL_get_ex_data(ssl, pinFailureIndex()) == nullptr) {
    SSL_set_ex_data(ssl, pinFailureIndex(), const_cast<char*>(failure));
  }
  X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

std::shared_ptr<SSL_CTX> wrapCtx(SSL_CTX* ctx) {
  return std::shared_ptr<SSL_CTX>(ctx, [](SSL_CTX* c) { SSL_CTX_free(c); });
}

}  // namespace

common::Result<PinnedTLSConfig> PinnedClientTLSConfig(std::string_view expectedCertSha256Hex,
                                                      std::shared_ptr<const common::Clock> clock) {
  if (expectedCertSha256Hex.size() != 64 || !common::IsLowerHex(expectedCertSha256Hex)) {
    return common::Fail("invalid expected certificate SHA-256 hex");
  }
  auto decoded = common::HexDecode(expectedCertSha256Hex);
  if (!decoded || decoded->size() != 32) {
    return common::Fail("invalid expected certificate SHA-256 hex");
  }
  auto state = std::make_unique<PinState>();
  std::copy(decoded->begin(), decoded->end(), state->expected.begin());
  state->clock = clock ? std::move(clock) : common::RealClock();

  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return common::Fail("failed to create TLS client context");
  auto ctx = wrapCtx(raw);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ex_data(raw, pinStateIndex(), state.get()) != 1) {
    ERR_clear_error();
    return common::Fail("failed to configure TLS client context");
  }
  state.release();  // owned by the context now (freed by freePinState)
  // Resumed sessions would skip the certificate; every connection must present and be checked.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(raw, SSL_OP_NO_TICKET);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, pinVerifyCallback);
  PinnedTLSConfig config;
  config.ctx_ = std::move(ctx);
  return config;
}

common::Status PinnedTLSConfig::CheckHandshake(const SSL* ssl) const {
  if (ssl == nullptr) return common::Fail(kMissingLeaf);
  if (const auto* failure = static_cast<const char*>(SSL_get_ex_data(ssl, pinFailureIndex()))) {
    return common::Fail(failure);
  }
  if (!SSL_is_init_finished(ssl)) return common::Ok();
  auto* state = static_cast<const PinState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl),
                                                                 pinStateIndex()));
  if (state == nullptr) return common::Fail(kPinMismatch);
  X509Ptr leaf(SSL_get1_peer_certificate(ssl));
  if (const char* failure = runPinChecks(ssl, leaf.get(), *state)) return common::Fail(failure);
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
