// QML access to the kit's computations.
#include "uikit/quick/kit.hpp"

#include <QAccessible>

#include "common/format_bytes.hpp"
#include "uikit/drop_choice.hpp"
#include "uikit/keyboard_nav.hpp"
#include "uikit/qr_geometry.hpp"
#include "uikit/radar_geometry.hpp"
#include "uikit/quick/progress_accessible.hpp"
#include "uikit/spoken_text.hpp"

namespace kestrava::uikit {
namespace {

// When the program loads, after Qt Quick has installed its own accessibility factory.
void installAccessibility() { InstallProgressAccessibility(); }
Q_CONSTRUCTOR_FUNCTION(installAccessibility)

}  // namespace

QString Kit::formatBytes(qint64 n) { return QString::fromStdString(common::FormatBytes(n)); }

// Only the choice itself is left to ResolveDrop; this converts the types on both sides of it.
QVariantMap Kit::resolveDrop(const QList<QUrl>& urls, const QString& text) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  const DropResult r = ResolveDrop(std::move(paths), text.toStdString());
  QStringList outPaths;
  for (const auto& p : r.paths) outPaths.append(QString::fromStdString(p));
  return {{"paths", outPaths}, {"text", QString::fromStdString(r.text)}, {"dropped", r.dropped}};
}

QVariantList Kit::peerPlacements(int count) {
  QVariantList out;
  // The count is raised to 0 before the cast: -1 as a size_t would be huge and would be capped to
  // a full orbit instead of an empty one.
  for (double theta : PeerAngles(static_cast<std::size_t>(std::max(count, 0)))) {
    const PeerBox box = PeerPlacement(theta);
    out.append(QVariantMap{{"x", box.left}, {"y", box.top}, {"width", box.width}, {"height", box.height}});
  }
  return out;
}

QVariantList Kit::qrModules(const QString& text) {
  QVariantList rows;
  const auto matrix = EncodeQr(text.toStdString());
  // No matrix gives an empty list, which QrCanvas paints as nothing.
  if (!matrix) return rows;
  for (const auto& row : *matrix) {
    QVariantList r;
    for (bool dark : row) r.append(dark);
    // The explicit QVariant keeps the row nested; appending the list itself would add its cells
    // one by one and flatten the matrix.
    rows.append(QVariant(r));
  }
  return rows;
}

int Kit::peerBorderAlpha(bool highContrast, bool hovered) {
  return PeerBorderAlpha(highContrast, hovered);
}

qreal Kit::peerScale(bool pressed, bool hovered) { return PeerScale(pressed, hovered); }

int Kit::arrowStep(int index, int count, int key, bool rightToLeft, bool wrap) {
  Arrow arrow = Arrow::kRight;
  switch (key) {
    case Qt::Key_Left: arrow = Arrow::kLeft; break;
    case Qt::Key_Right: arrow = Arrow::kRight; break;
    case Qt::Key_Up: arrow = Arrow::kUp; break;
    case Qt::Key_Down: arrow = Arrow::kDown; break;
    // Returns before ArrowStep is asked, so Tab or a letter never counts as a move and the
    // starting value of arrow is never used.
    default: return -1;
  }
  return ArrowStep(index, count, arrow, rightToLeft, wrap);
}

void Kit::valueMoved(QQuickItem* bar) {
  // Bars may move often, so the event is built only while assistive technology is listening.
  if (!bar || !QAccessible::isActive()) return;
  // Carries the same "value" property that ProgressAccessible::currentValue reads, so the event
  // and a later query agree.
  QAccessibleValueChangeEvent event(bar, bar->property("value"));
  QAccessible::updateAccessibility(&event);
}

QString Kit::spokenDigits(const QString& shown) {
  return QString::fromStdString(SpokenDigits(shown.toStdString()));
}

QString Kit::spokenLine(const QStringList& parts) {
  std::vector<std::string> v;
  v.reserve(static_cast<std::size_t>(parts.size()));
  // Blank parts are passed on as they are; SpokenLine drops them.
  for (const QString& p : parts) v.push_back(p.toStdString());
  return QString::fromStdString(SpokenLine(v));
}

}  // namespace kestrava::uikit
