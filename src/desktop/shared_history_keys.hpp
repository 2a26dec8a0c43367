// The history's search and selection, which the History screen and the app's Find and Escape
// keys share: one home, with a signal when it changes.
#pragma once

#include <QObject>

#include "desktop/shortcuts.hpp"

namespace kestrava::desktop {

class SharedHistoryKeys : public QObject {
  Q_OBJECT

 public:
  const HistoryKeys& get() const { return keys_; }
  void set(const HistoryKeys& keys) {
    if (keys == keys_) return;
    keys_ = keys;
    emit changed();
  }

 signals:
  void changed();

 private:
  HistoryKeys keys_;
};

}  // namespace kestrava::desktop
