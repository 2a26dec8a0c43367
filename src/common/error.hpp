// Error values and Result<T>: every fallible operation returns one of these instead of throwing.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::common {

// The code and message of a protocol error (the control channel's error object). Kept apart from
// the text so callers can ask "is this a RATE_LIMITED?" without parsing.
struct RPCCode {
  std::string code;
  std::string message;
};

// An error keeps the exact text the system defines for it plus what it wraps, so that
// "is or wraps" questions (cancellation, deadline, protocol code) need no text matching.
class Error {
 public:
  enum class Kind { kPlain, kCancelled, kDeadlineExceeded };

  explicit Error(std::string text) : text_(std::move(text)) {}

  // "CODE: message", carrying the code and the message separately.
  static Error RPC(std::string code, std::string message);
  static Error Cancelled(std::string text = "operation cancelled");
  static Error DeadlineExceeded(std::string text = "deadline exceeded");

  // A new error whose text is "outer: <this text>" and which wraps this one.
  [[nodiscard]] Error Wrap(std::string_view outer) const;
  // A new error with its own text that still wraps this one (when the outer text must be exact).
  [[nodiscard]] Error WrapAs(std::string text) const;

  const std::string& Text() const { return text_; }
  Kind kind() const { return kind_; }

  bool IsCancelled() const { return Is(Kind::kCancelled); }
  bool IsDeadlineExceeded() const { return Is(Kind::kDeadlineExceeded); }
  // The first protocol code in the chain, this error first.
  const RPCCode* FindRPC() const;
  const Error* Inner() const { return inner_.get(); }

 private:
  bool Is(Kind k) const;

  std::string text_;
  Kind kind_ = Kind::kPlain;
  std::optional<RPCCode> rpc_;
  std::shared_ptr<const Error> inner_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

}  // namespace kestrava::common
