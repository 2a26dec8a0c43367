// The sender's side of a pinned connection: a TLS 1.3 client context that accepts exactly one
// receiver certificate, identified by its SHA-256, in place of chain and host-name checks.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace kestrava::quicktransfer {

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

}  // namespace kestrava::quicktransfer
