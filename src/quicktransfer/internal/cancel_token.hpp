// The cancel token a send runs under: fired once with an error, derived from a parent token, and
// able to release blocked waits (poll sleeps, and connection reads through OnCancel hooks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/error.hpp"

namespace kestrava::quicktransfer {

// A shared handle: copies observe and fire the same token. A default-constructed token never
// fires unless Cancel is called on it (or on a copy).
class CancelToken {
 public:
  CancelToken();

  // A token that fires when this one fires, and can also be fired on its own.
  CancelToken Child() const;

  // Fires the token (first call wins) with `err`, by default a cancellation. Hooks run on the
  // calling thread with no lock held.
  void Cancel(common::Error err = common::Error::Cancelled("operation cancelled")) const;

  bool Fired() const;
  // The error the token fired with, or a generic cancellation when it has not fired.
  common::Error Err() const;

  // Waits until the token fires or `d` passes; true when it fired.
  bool WaitFor(std::chrono::milliseconds d) const;

  // Runs `hook` once when the token fires (at once when it already has). The id removes it.
  std::uint64_t OnCancel(std::function<void()> hook) const;
  void RemoveHook(std::uint64_t id) const;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Removes its hook on scope exit, so a hook never outlives what it touches.
class CancelHookGuard {
 public:
  CancelHookGuard(const CancelToken& token, std::function<void()> hook)
      : token_(token), id_(token.OnCancel(std::move(hook))) {}
  ~CancelHookGuard() { token_.RemoveHook(id_); }
  CancelHookGuard(const CancelHookGuard&) = delete;
  CancelHookGuard& operator=(const CancelHookGuard&) = delete;

 private:
  CancelToken token_;
  std::uint64_t id_;
};

}  // namespace kestrava::quicktransfer
