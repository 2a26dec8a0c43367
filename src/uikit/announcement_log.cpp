// The announcements already made.
#include "uikit/announcement_log.hpp"

#include <algorithm>

namespace kestrava::uikit {

// Keeps accepted keys in a queue, oldest first, and drops the oldest when full; a repeat is
// refused without renewing its place.
bool AnnouncementLog::Take(std::string_view key) {
  if (key.empty() || capacity_ == 0) return false;
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
  if (keys_.size() == capacity_) keys_.pop_front();
  keys_.emplace_back(key);
  return true;
}

}  // namespace kestrava::uikit
