// SHA-256, streamed or in one call. A failure inside the crypto library is an error value: no
// caller ever sees a zeroed digest that could pass for a real one.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Setting up and feeding report nothing (feeding is on the hot path of every transfer): a
// failure at either spoils the digest, and Finish says so.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;

  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes) {
    Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // Ends the digest, failing with "sha256 failed" after any failure; the object is spent then.
  Result<Sha256Digest> Finish();
  Result<std::string> FinishHex();
  // An independent copy of the digest so far: the digest of a prefix without ending the running
  // one. A failed copy is a failed digest.
  Sha256 Clone() const;

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  struct uninitialised {};
  explicit Sha256(uninitialised) {}

  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
  bool failed_ = false;
};

// The digest of `bytes` in one call.
Result<Sha256Digest> Sha256Of(std::string_view bytes);
Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace kestrava::common
