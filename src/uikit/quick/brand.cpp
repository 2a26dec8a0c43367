// The brand singleton's bindings to the kit's tables.
#include "uikit/quick/brand.hpp"

#include <QQmlEngine>

#include "uikit/icon_svg.hpp"

namespace kestrava::uikit {

// Holds the one theme state that QML and the radar painting read, and announces changes through a
// single signal, themeChanged. Dark and high contrast go through rebuild(), which recomputes both
// colour tables; reduced motion and text direction only set a flag and signal. Each setter returns
// early on an unchanged value, so writing the same value back wakes no bindings.
Brand::Brand() { rebuild(); }

Brand* Brand::instance() {
  static Brand* brand = [] {
    auto* b = new Brand;
    // The static pointer keeps referring to this object, so the QML engine must not delete it.
    QJSEngine::setObjectOwnership(b, QJSEngine::CppOwnership);
    return b;
  }();
  return brand;
}

Brand* Brand::create(QQmlEngine*, QJSEngine*) { return instance(); }

void Brand::rebuild() {
  theme_ = ApplyBrandTheme(theme_.Dark, theme_.HighContrast);
  // Derived from the new theme_, so it has to follow the line above.
  kit_ = KitColoursFor(theme_);
  emit themeChanged();
}

void Brand::setDark(bool on) {
  if (on == theme_.Dark) return;
  theme_.Dark = on;
  rebuild();
}

void Brand::setHighContrast(bool on) {
  if (on == theme_.HighContrast) return;
  theme_.HighContrast = on;
  rebuild();
}

void Brand::setReducedMotion(bool on) {
  if (on == reducedMotion_) return;
  reducedMotion_ = on;
  emit themeChanged();
}

void Brand::setRightToLeft(bool on) {
  if (on == rightToLeft_) return;
  rightToLeft_ = on;
  emit themeChanged();
}

QColor Brand::alpha(const QColor& c, int alpha) const {
  QColor out = c;
  out.setAlpha(std::clamp(alpha, 0, 255));
  return out;
}

QColor Brand::shadow(int lightAlpha, int darkAlpha) const {
  // A darkAlpha of 0 still counts as asked for; a negative one, such as the default, keeps the
  // shadow ink.
  if (theme_.Dark && darkAlpha >= 0) return QColor(0, 0, 0, darkAlpha);
  return alpha(q(kit_.ShadowInk), lightAlpha);
}

QColor Brand::toneBackground(int tone) const { return q(toneColors(theme_, tone).background); }
QColor Brand::toneText(int tone) const { return q(toneColors(theme_, tone).text); }

qreal Brand::lineHeight(int role) const {
  // Role 7 is read as 3 and -1 as 0, so the cast stays within the four roles.
  return textMetrics(static_cast<TextRole>(std::clamp(role, 0, 3)), rightToLeft_).lineHeight;
}

qreal Brand::letterSpacing(int role) const {
  return textMetrics(static_cast<TextRole>(std::clamp(role, 0, 3)), rightToLeft_).letterSpacing;
}

QString Brand::kindIcon(const QString& kind) const {
  return QString::fromUtf8(uikit::kindIcon(kind.toStdString()));
}

QString Brand::sendIcon() const { return QString::fromUtf8(uikit::sendIcon(rightToLeft_)); }

QString Brand::icon(const QString& name, const QColor& colour) const {
  // Red becomes "ff0000": the leading # is cut because it would start a URL fragment.
  return QStringLiteral("image://kit/%1/%2").arg(name, colour.name(QColor::HexRgb).mid(1));
}

}  // namespace kestrava::uikit
