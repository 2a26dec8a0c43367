// A QR code's modules painted as one filled path (never one item per module).
#pragma once

#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrava::uikit {

class QrCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // Rows of booleans, true = dark.
  Q_PROPERTY(QVariantList modules READ modules WRITE setModules NOTIFY modulesChanged)

 public:
  explicit QrCanvas(QQuickItem* parent = nullptr);
  QVariantList modules() const { return modules_; }
  void setModules(const QVariantList& m);
  void paint(QPainter* painter) override;

 signals:
  void modulesChanged();

 private:
  QVariantList modules_;
};

}  // namespace kestrava::uikit
