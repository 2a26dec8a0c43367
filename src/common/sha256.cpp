// SHA-256 over OpenSSL's EVP digests.
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include "common/hex.hpp"

namespace kestrava::common {

// Keeps an OpenSSL digest context together with a flag that remembers failure. The constructor,
// Update and Clone only record a failure, and Finish turns it into an error, so a result must be
// checked there. The one-call functions run the same sequence of construct, update and finish.
void Sha256::CtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // A moved-from object has lost its context while failed_ may still be false, so both are tested.
  if (failed_ || !ctx_) {
    failed_ = true;
    return;
  }
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
}

Sha256 Sha256::Clone() const {
  Sha256 copy{uninitialised{}};
  copy.ctx_.reset(EVP_MD_CTX_new());
  copy.failed_ = failed_ || !ctx_ || !copy.ctx_ ||
                 EVP_MD_CTX_copy_ex(copy.ctx_.get(), ctx_.get()) != 1;
  return copy;
}

Result<Sha256Digest> Sha256::Finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  const bool ok = !failed_ && ctx_ && EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) == 1 &&
                  len == out.size();
  // Spends the object after success too: a second Finish returns an error.
  ctx_.reset();
  failed_ = true;
  if (!ok) return Fail("sha256 failed");
  return out;
}

Result<std::string> Sha256::FinishHex() {
  auto digest = Finish();
  if (!digest) return Fail(digest.error());
  return HexEncode(*digest);
}

Result<Sha256Digest> Sha256Of(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

Result<std::string> Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.FinishHex();
}

}  // namespace kestrava::common
