// Which offer a click on the tray's balloon means. A tray shows one balloon at a time, so a click
// always refers to the newest one shown, unless it has been withdrawn since.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrava::desktop {

class BalloonTarget {
 public:
  void Shown(std::string id) { shown_ = std::move(id); }
  void Withdrawn() { shown_.reset(); }
  // The identifier the click opens; the balloon is gone after a click, so a second one opens none.
  std::optional<std::string> Clicked() { return std::exchange(shown_, std::nullopt); }

 private:
  std::optional<std::string> shown_;
};

}  // namespace kestrava::desktop
