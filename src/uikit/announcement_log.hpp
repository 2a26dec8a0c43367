// Which announcements were made already: a screen is rebuilt from the same data many times (a
// list model replaced whole), and a screen reader should hear each new thing once.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kestrava::uikit {

class AnnouncementLog {
 public:
  // Remembers the last `capacity` keys; an older key may be announced again.
  explicit AnnouncementLog(std::size_t capacity = 256) : capacity_(capacity) {}

  // True the first time `key` is seen (and then remembers it); false for a repeat or an empty key.
  bool Take(std::string_view key);

 private:
  std::size_t capacity_;
  std::deque<std::string> keys_;
};

}  // namespace kestrava::uikit
