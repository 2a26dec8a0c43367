// The window's announcements.
#include "uikit/quick/announcer.hpp"

namespace kestrava::uikit {

// Stores the trimmed message and signals it; the serial rises each time, so a repeated text still
// shows as new.
void Announcer::announce(const QString& message) {
  const QString m = message.trimmed();
  if (m.isEmpty()) return;
  text_ = m;
  ++serial_;
  emit announced();
}

bool Announcer::announceOnce(const QString& key, const QString& message) {
  // The blank test comes first, so an empty message does not use up its key.
  if (message.trimmed().isEmpty() || !log_.Take(key.toStdString())) return false;
  announce(message);
  return true;
}

}  // namespace kestrava::uikit
