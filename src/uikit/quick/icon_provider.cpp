// SVG icons rendered through Qt Svg after the kit's rewrite.
#include "uikit/quick/icon_provider.hpp"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

#include "uikit/icon_svg.hpp"

namespace kestrava::uikit {

// Turns an id such as "name/ff0000" into an image: the name finds the icon's entry, the entry
// names a packaged SVG, and StyleIconSvg rewrites that text in the colour before Qt Svg draws it.
// An unknown name or an unreadable file yields a fully transparent image of the right size, not a
// null one.
IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QString name = id.section('/', 0, 0);
  const QColor colour(QStringLiteral("#") + id.section('/', 1, 1));
  // A missing size, or one with a zero side, falls back to 24 x 24.
  const QSize out = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
  // Set before the early returns, so that the blank images report their size too.
  if (size) *size = out;
  QImage image(out, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const auto icon = FindIcon(name.toStdString());
  if (!icon) return image;
  QFile file(QStringLiteral(":/kestrava/icons/%1.svg").arg(QString::fromUtf8(icon->file)));
  if (!file.open(QIODevice::ReadOnly)) return image;
  const Rgba rgba{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                  static_cast<std::uint8_t>(colour.blue()), 255};
  const std::string svg = StyleIconSvg(file.readAll().toStdString(), *icon, rgba);
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  return image;
}

void InstallIconProvider(QQmlEngine& engine) { engine.addImageProvider("kit", new IconProvider); }

}  // namespace kestrava::uikit
