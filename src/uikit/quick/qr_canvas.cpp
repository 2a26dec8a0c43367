// The QR path from the kit's module geometry.
#include "uikit/quick/qr_canvas.hpp"

#include <QPainter>
#include <QPainterPath>

#include "uikit/qr_geometry.hpp"

namespace kestrava::uikit {

// Keeps the module rows as QML gave them and converts them to a matrix on each paint. Setting
// modules signals and asks for a repaint, even when the rows are equal.
QrCanvas::QrCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void QrCanvas::setModules(const QVariantList& m) {
  modules_ = m;
  emit modulesChanged();
  update();
}

void QrCanvas::paint(QPainter* p) {
  QrMatrix matrix;
  for (const QVariant& row : modules_) {
    std::vector<bool> r;
    for (const QVariant& cell : row.toList()) r.push_back(cell.toBool());
    matrix.push_back(std::move(r));
  }
  QPainterPath path;
  // Under the default odd-even rule, any overlap between squares would be cut out as a hole.
  path.setFillRule(Qt::WindingFill);
  // Only the width sets the code's size; the height is not read.
  for (const QrSquare& s : QrModuleSquares(matrix, 0, 0, width())) path.addRect(s.x, s.y, s.side, s.side);
  p->setRenderHint(QPainter::Antialiasing);
  p->fillPath(path, QColor(0x14, 0x20, 0x38));
}

}  // namespace kestrava::uikit
