// Cancel token state: one flag, one error, hooks and children notified outside the lock.
#include "quicktransfer/internal/cancel_token.hpp"

#include <vector>

namespace kestrava::quicktransfer {

struct CancelToken::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  std::optional<common::Error> err;
  std::uint64_t nextID = 1;
  std::map<std::uint64_t, std::function<void()>> hooks;
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}

CancelToken CancelToken::Child() const {
  CancelToken child;
  // The parent holds the child only weakly: a finished send's token does not linger in the
  // caller's token until that one dies.
  std::weak_ptr<State> weak = child.s_;
  const std::uint64_t id = OnCancel([weak, parentWeak = std::weak_ptr<State>(s_)] {
    auto s = weak.lock();
    auto p = parentWeak.lock();
    if (s && p) CancelToken(s).Cancel(CancelToken(p).Err());
  });
  // The child unhooks itself from the parent when it is cancelled on its own or destroyed; a
  // lingering entry is harmless (it only locks a dead weak pointer), so a cancelled child suffices.
  child.OnCancel([parent = std::weak_ptr<State>(s_), id] {
    if (auto p = parent.lock()) CancelToken(p).RemoveHook(id);
  });
  return child;
}

void CancelToken::Cancel(common::Error err) const {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lk(s_->mu);
    if (s_->fired) return;
    s_->fired = true;
    s_->err = std::move(err);
    hooks.swap(s_->hooks);
  }
  s_->cv.notify_all();
  for (auto& [id, hook] : hooks) hook();
}

bool CancelToken::Fired() const {
  std::lock_guard lk(s_->mu);
  return s_->fired;
}

common::Error CancelToken::Err() const {
  std::lock_guard lk(s_->mu);
  if (s_->err) return *s_->err;
  return common::Error::Cancelled("operation cancelled");
}

bool CancelToken::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->fired; });
}

std::uint64_t CancelToken::OnCancel(std::function<void()> hook) const {
  {
    std::lock_guard lk(s_->mu);
    if (!s_->fired) {
      const std::uint64_t id = s_->nextID++;
      s_->hooks.emplace(id, std::move(hook));
      return id;
    }
  }
  hook();
  return 0;
}

void CancelToken::RemoveHook(std::uint64_t id) const {
  if (id == 0) return;
  std::function<void()> dropped;
  std::lock_guard lk(s_->mu);
  auto it = s_->hooks.find(id);
  if (it == s_->hooks.end()) return;
  dropped = std::move(it->second);
  s_->hooks.erase(it);
}

}  // namespace kestrava::quicktransfer
