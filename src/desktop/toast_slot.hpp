// The one pending toast: any thread posts, the next frame takes it; a later post replaces an
// earlier one that no frame has shown yet.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kestrava::desktop {

struct Toast {
  std::string text;
  std::string actionLabel;  // empty: no action
  std::string actionID;     // what the action does, for the window to dispatch
  bool operator==(const Toast&) const = default;
};

class ToastSlot {
 public:
  void Push(Toast toast);
  // The pending toast, cleared; nothing when none was posted since the last take.
  std::optional<Toast> Take();

 private:
  std::mutex mu_;
  std::optional<Toast> pending_;
};

}  // namespace kestrava::desktop
