// Focus kept across rebuilt controls.
#include "uikit/quick/focus_keeper.hpp"

#include <QTimer>

namespace kestrava::uikit {
namespace {

// A rebuild may take a few turns of the event loop (deferred deletes, a Loader made anew).
constexpr int kAttempts = 10;
constexpr int kAttemptMs = 20;

QQuickItem* findShown(QQuickItem* item, const QString& key) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == key && item->activeFocusOnTab()) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findShown(child, key)) return found;
  return nullptr;
}

bool hasKeyedFocus(QQuickWindow* window) {
  const QQuickItem* now = window->activeFocusItem();
  return now && !now->objectName().isEmpty();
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
    // The ring follows how the focus came; keep that when putting it back.
    const QVariant visual = now->property("visualFocus");
    focusedVisual_ = !visual.isValid() || visual.toBool();
    return;
  }
  if (focusedKey_.isEmpty()) return;
  restore(focused_, focusedKey_, focusedVisual_, kAttempts);
}

void FocusKeeper::restore(QPointer<QQuickItem> was, const QString& key, bool visual, int attempts) {
  QTimer::singleShot(kAttemptMs, this, [this, was, key, visual, attempts] {
    if (!window_ || !window_->contentItem() || hasKeyedFocus(window_)) return;
    // The control is still there: the focus left it on purpose.
    if (was && was->window() && was->isVisible()) return;
    if (QQuickItem* again = findShown(window_->contentItem(), key)) {
      again->forceActiveFocus(visual ? Qt::TabFocusReason : Qt::OtherFocusReason);
      return;
    }
    if (attempts > 1) restore(was, key, visual, attempts - 1);
  });
}

}  // namespace kestrava::uikit
