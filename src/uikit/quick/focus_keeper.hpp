// Keeps the keyboard focus where it was when a screen rebuilds the control that had it: a list
// replaced whole makes new delegates, and the focus would fall back to the window. The control is
// found again by its element key (objectName).
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrava::uikit {

class FocusKeeper : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

 public:
  using QObject::QObject;

  QQuickWindow* window() const { return window_; }
  void setWindow(QQuickWindow* window);

 signals:
  void windowChanged();

 private:
  void focusMoved();
  // Looks for the control by its key a few times while the rebuild completes.
  void restore(QPointer<QQuickItem> was, const QString& key, bool visual, int attempts);

  QPointer<QQuickWindow> window_;
  QMetaObject::Connection connection_;
  QPointer<QQuickItem> focused_;
  QString focusedKey_;
  bool focusedVisual_ = false;
};

}  // namespace kestrava::uikit
