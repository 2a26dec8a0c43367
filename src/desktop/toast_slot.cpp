// The pending toast's hand-over between threads.
#include "desktop/toast_slot.hpp"

#include <utility>

namespace kestrava::desktop {

void ToastSlot::Push(Toast toast) {
  std::lock_guard lock(mu_);
  if (toast.text.empty()) return;
  pending_ = std::move(toast);
}

std::optional<Toast> ToastSlot::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace kestrava::desktop
