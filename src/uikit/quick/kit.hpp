// The kit's computations that QML binds to, apart from colours: byte counts, the drop zone's
// choice, the radar orbit's placements and pointer states, and texts for screen readers.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kestrava::uikit {

class Kit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  Q_INVOKABLE static QString formatBytes(qint64 n);
  // {paths: [...], text: "...", dropped: bool}; local files win over text.
  Q_INVOKABLE static QVariantMap resolveDrop(const QList<QUrl>& urls, const QString& text);
  // One {x, y, width, height} per shown peer (at most 6) on the 430 x 284 stage.
  Q_INVOKABLE static QVariantList peerPlacements(int count);
  // The QR module matrix of a text (rows of booleans); empty when it does not fit.
  Q_INVOKABLE static QVariantList qrModules(const QString& text);
  Q_INVOKABLE static int peerBorderAlpha(bool highContrast, bool hovered);
  Q_INVOKABLE static qreal peerScale(bool pressed, bool hovered);
  // The index an arrow key (Qt::Key_Left..Key_Down) moves to among `count` entries; -1 for
  // another key or none to move among.
  Q_INVOKABLE static int arrowStep(int index, int count, int key, bool rightToLeft, bool wrap);
  // Tells assistive technology that a progress bar's value moved (Qt 6.4's progress bar does not).
  Q_INVOKABLE static void valueMoved(QQuickItem* bar);
  // A code as a screen reader should say it: "123 456" -> "1 2 3, 4 5 6".
  Q_INVOKABLE static QString spokenDigits(const QString& shown);
  // A row's texts as one line for a screen reader: the non-blank ones, joined by ", ".
  Q_INVOKABLE static QString spokenLine(const QStringList& parts);
};

}  // namespace kestrava::uikit
