// The radar's drawing: rings, pulses, the centre disc and the status dot, painted by one item so
// that its animation repaints only itself. It animates only while live, motion is allowed and
// the item and its window are visible.
#pragma once

#include <QQuickPaintedItem>
#include <QTimer>
#include <atomic>
#include <QtQml/qqmlregistration.h>

namespace kestrava::uikit {

class RadarCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
  Q_PROPERTY(bool stage READ stage WRITE setStage NOTIFY stageChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

 public:
  explicit RadarCanvas(QQuickItem* parent = nullptr);

  bool live() const { return live_; }
  void setLive(bool on);
  bool stage() const { return stage_; }
  void setStage(bool on);
  bool animating() const { return timer_.isActive(); }
  // Frames painted so far (what the benchmark and tests count).
  Q_INVOKABLE int paintCount() const { return paints_; }

  void paint(QPainter* painter) override;

 signals:
  void liveChanged();
  void stageChanged();
  void animatingChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void reconsider();

  bool live_ = false;
  bool stage_ = false;
  std::atomic<int> paints_{0};  // painted on the render thread where there is one
  QTimer timer_;
  QMetaObject::Connection windowVisible_;
};

}  // namespace kestrava::uikit
