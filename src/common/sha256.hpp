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

  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes) {
    Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // Ends the digest, failing with "sha256 failed" after any failure; the object is spent then.
  Result<Sha256Digest> Finish();
  Result<std::string> FinishHex();

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
  bool failed_ = false;
};

// The digest of `bytes` in one call.
Result<Sha256Digest> Sha256Of(std::string_view bytes);
Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace kestrava::common
