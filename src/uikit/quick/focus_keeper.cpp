// Focus kept across rebuilt controls.
#include "uikit/quick/focus_keeper.hpp"

#include <QTimer>

namespace kestrava::uikit {
namespace {

QQuickItem* findShown(QQuickItem* item, const QString& key) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == key && item->activeFocusOnTab()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findShown(child, key)) return found;
  return nullptr;
}

}  // namespace

void FocusKeeper::setWindow(QQuickWindow* window) {
  if (window == window_) return;
  disconnect(connection_);
  window_ = window;
  if (window_)
    connection_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusMoved);
  emit windowChanged();
}

void FocusKeeper::focusMoved() {
  QQuickItem* now = window_ ? window_->activeFocusItem() : nullptr;
  if (now && !now->objectName().isEmpty()) {
    focused_ = now;
    focusedKey_ = now->objectName();
    // What the ring shows follows how the focus came; keep that when putting it back.
    focusedVisual_ = now->property("visualFocus").toBool() || !now->property("visualFocus").isValid();
    return;
  }
  if (focusedKey_.isEmpty()) return;
  // The focused control may be going away right now (its destructor moved the focus): look
  // again once the rebuild that removed it has made its successor.
  QPointer<QQuickItem> was = focused_;
  const QString key = focusedKey_;
  const bool visual = focusedVisual_;
  QTimer::singleShot(0, this, [this, was, key, visual] {
    if (!was) restore(key, visual);
  });
}

void FocusKeeper::restore(const QString& key, bool visual) {
  if (!window_ || !window_->contentItem()) return;
  QQuickItem* now = window_->activeFocusItem();
  // Only while nothing else took the focus meanwhile.
  if (now && !now->objectName().isEmpty()) return;
  if (QQuickItem* again = findShown(window_->contentItem(), key))
    again->forceActiveFocus(visual ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

}  // namespace kestrava::uikit
