// Radar painting from the kit's pulse and ring numbers.
#include "uikit/quick/radar_canvas.hpp"

#include <QDateTime>
#include <QPainter>
#include <QQuickWindow>

#include "uikit/quick/brand.hpp"
#include "uikit/radar_geometry.hpp"

namespace kestrava::uikit {
namespace {

// Paints the radar from three inputs: live_, stage_ and the Brand singleton's colours and motion
// choice. A timer does nothing but request repaints; reconsider() alone starts and stops it, and
// runs whenever live_, the brand, the window or a visibility changes. paint() keeps no animation
// state, since it computes the pulses from the clock, so a late or dropped frame shifts nothing.
// Without motion it draws still rings instead.
QColor withAlpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

// An invalid colour, written {} by callers, means no fill. Width 0 has to become NoPen, because Qt
// draws a pen of width 0 as a one-pixel line.
void circle(QPainter* p, QPointF c, double r, const QColor& fill, const QColor& stroke = {},
            double strokeWidth = 0) {
  p->setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  p->setPen(strokeWidth > 0 ? QPen(stroke, strokeWidth) : Qt::NoPen);
  p->drawEllipse(c, r, r);
}

}  // namespace

RadarCanvas::RadarCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  timer_.setInterval(16);  // at least 60 frames per second while animating
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  // The reduced-motion choice arrives through the same signal as the colours, so the timer is
  // checked as well as the picture.
  connect(Brand::instance(), &Brand::themeChanged, this, [this] {
    reconsider();
    update();
  });
}

void RadarCanvas::setLive(bool on) {
  if (on == live_) return;
  live_ = on;
  emit liveChanged();
  reconsider();
  // Needed even when the timer has just stopped; otherwise the last pulse frame would stay on
  // screen.
  update();
}

void RadarCanvas::setStage(bool on) {
  if (on == stage_) return;
  stage_ = on;
  emit stageChanged();
  update();
}

void RadarCanvas::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickPaintedItem::itemChange(change, data);
  if (change == ItemSceneChange) {
    // The item may move to another window or to none; the old window must no longer drive the
    // timer.
    disconnect(windowVisible_);
    if (data.window)
      windowVisible_ = connect(data.window, &QWindow::visibleChanged, this, [this] { reconsider(); });
  }
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) reconsider();
}

void RadarCanvas::reconsider() {
  const bool want = live_ && !Brand::instance()->reducedMotion() && isVisible() && window() &&
                    window()->isVisible();
  // Returns when nothing changes, so animatingChanged is emitted only on a real start or stop.
  if (want == timer_.isActive()) return;
  if (want)
    timer_.start();
  else
    timer_.stop();
  emit animatingChanged();
}

void RadarCanvas::paint(QPainter* p) {
  ++paints_;
  const Brand* b = Brand::instance();
  const bool moving = live_ && !b->reducedMotion();
  const QPointF c(width() / 2, height() / 2);
  const QColor accent = b->accent();
  p->setRenderHint(QPainter::Antialiasing);
  const auto pulses = [&](RadarKind kind) {
    for (const Pulse& pulse : PulsesAt(QDateTime::currentMSecsSinceEpoch(), kind))
      circle(p, c, pulse.radius, withAlpha(accent, pulse.fillAlpha),
             withAlpha(accent, pulse.strokeAlpha), 1.6);
  };
  if (stage_) {
    const OrbitAlphas orbit = OrbitAlphasFor(b->highContrast());
    circle(p, c, kOrbitOuter, {}, withAlpha(accent, orbit.outer), 1);
    // The inner disc is filled only when still; in motion the pulses fill that space.
    circle(p, c, kOrbitInner, moving ? QColor() : withAlpha(accent, 13),
           withAlpha(accent, orbit.inner), 1);
    if (moving) pulses(RadarKind::Stage);
    circle(p, c, kCentreDisc, b->selectionTint(), withAlpha(accent, 77), 1.3);
  } else if (moving) {
    pulses(RadarKind::Emblem);
    circle(p, c, kCentreDisc, b->selectionTint(), withAlpha(accent, 71), 1.3);
  } else {
    // The still emblem: accent when live with reduced motion, idle grey when not live.
    const QColor base = live_ ? accent : b->idleGrey();
    const QColor ringFill = withAlpha(base, live_ ? 15 : 20);
    const QColor ringLine = withAlpha(base, live_ ? 33 : 36);
    circle(p, c, 70, ringFill, ringLine, 1);
    circle(p, c, 52, ringFill, ringLine, 1);
    circle(p, c, kCentreDisc, live_ ? b->selectionTint() : withAlpha(base, 31));
  }
  const QPointF dot = c + QPointF(23, 23);
  // A disc of radius 7 in the background colour under the dot of 4.5 leaves a gap 2.5 wide around
  // it.
  circle(p, dot, 7, b->background());
  circle(p, dot, 4.5, live_ ? b->success() : b->warning());
}

}  // namespace kestrava::uikit
