// Error construction and chain queries.
#include "common/error.hpp"

namespace kestrava::common {

// Builds errors as a chain: a wrap puts a copy of the current error behind a new outer text, and
// the queries walk from the outermost error inward. The outer layer starts as plain and without a
// code, so a wrapped cancellation, deadline or protocol code is found only by that walk.
Error Error::RPC(std::string code, std::string message) {
  Error e(code + ": " + message);
  e.rpc_ = RPCCode{std::move(code), std::move(message)};
  return e;
}

Error Error::Cancelled(std::string text) {
  Error e(std::move(text));
  e.kind_ = Kind::kCancelled;
  return e;
}

Error Error::DeadlineExceeded(std::string text) {
  Error e(std::move(text));
  e.kind_ = Kind::kDeadlineExceeded;
  return e;
}

Error Error::Wrap(std::string_view outer) const {
  std::string text;
  text.reserve(outer.size() + 2 + text_.size());
  text.append(outer).append(": ").append(text_);
  return WrapAs(std::move(text));
}

Error Error::WrapAs(std::string text) const {
  Error e(std::move(text));
  e.inner_ = std::make_shared<const Error>(*this);
  return e;
}

bool Error::Is(Kind k) const {
  for (const Error* e = this; e != nullptr; e = e->inner_.get()) {
    if (e->kind_ == k) return true;
  }
  return false;
}

// The pointer refers into this error or one it wraps, so it must not outlive the chain.
const RPCCode* Error::FindRPC() const {
  for (const Error* e = this; e != nullptr; e = e->inner_.get()) {
    if (e->rpc_) return &*e->rpc_;
  }
  return nullptr;
}

}  // namespace kestrava::common
