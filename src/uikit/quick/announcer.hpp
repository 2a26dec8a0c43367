// What the window says to a screen reader without moving its focus: the latest message, made
// once per key. The kit's LiveRegion carries it to the accessibility tree.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "uikit/announcement_log.hpp"

namespace kestrava::uikit {

class Announcer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString text READ text NOTIFY announced)
  Q_PROPERTY(int serial READ serial NOTIFY announced)

 public:
  using QObject::QObject;

  QString text() const { return text_; }
  int serial() const { return serial_; }

  // Says `message` now (a toast: every one is news); a blank message says nothing.
  Q_INVOKABLE void announce(const QString& message);
  // Says `message` the first time `key` is seen (an offer, a transfer's outcome), not when the
  // screen that shows it is rebuilt.
  Q_INVOKABLE bool announceOnce(const QString& key, const QString& message);

 signals:
  void announced();

 private:
  AnnouncementLog log_;
  QString text_;
  int serial_ = 0;
};

}  // namespace kestrava::uikit
