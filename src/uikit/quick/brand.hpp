// The brand theme as QML sees it: one singleton whose colours follow the dark, high-contrast and
// layout-direction choices; every number comes from the kit's C++ tables.
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "uikit/brand_theme.hpp"

namespace kestrava::uikit {

class Brand : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
  Q_PROPERTY(bool highContrast READ highContrast WRITE setHighContrast NOTIFY themeChanged)
  Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY themeChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY themeChanged)
  Q_PROPERTY(QColor background READ background NOTIFY themeChanged)
  Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
  Q_PROPERTY(QColor surfaceHover READ surfaceHover NOTIFY themeChanged)
  Q_PROPERTY(QColor surfacePressed READ surfacePressed NOTIFY themeChanged)
  Q_PROPERTY(QColor text READ text NOTIFY themeChanged)
  Q_PROPERTY(QColor textMuted READ textMuted NOTIFY themeChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY themeChanged)
  Q_PROPERTY(QColor accentHover READ accentHover NOTIFY themeChanged)
  Q_PROPERTY(QColor accentPressed READ accentPressed NOTIFY themeChanged)
  Q_PROPERTY(QColor accentText READ accentText NOTIFY themeChanged)
  Q_PROPERTY(QColor success READ success NOTIFY themeChanged)
  Q_PROPERTY(QColor warning READ warning NOTIFY themeChanged)
  Q_PROPERTY(QColor danger READ danger NOTIFY themeChanged)
  Q_PROPERTY(QColor border READ border NOTIFY themeChanged)
  Q_PROPERTY(QColor focus READ focus NOTIFY themeChanged)
  Q_PROPERTY(QColor panelTint READ panelTint NOTIFY themeChanged)
  Q_PROPERTY(QColor selectionTint READ selectionTint NOTIFY themeChanged)
  Q_PROPERTY(QColor mintSoft READ mintSoft NOTIFY themeChanged)
  Q_PROPERTY(QColor mintInk READ mintInk NOTIFY themeChanged)
  Q_PROPERTY(QColor idleGrey READ idleGrey NOTIFY themeChanged)
  Q_PROPERTY(qreal radius READ radius NOTIFY themeChanged)
  Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY themeChanged)

 public:
  bool dark() const { return theme_.Dark; }
  bool highContrast() const { return theme_.HighContrast; }
  bool reducedMotion() const { return reducedMotion_; }
  bool rightToLeft() const { return rightToLeft_; }
  void setDark(bool on);
  void setHighContrast(bool on);
  void setReducedMotion(bool on);
  void setRightToLeft(bool on);

  QColor background() const { return q(theme_.Background); }
  QColor surface() const { return q(theme_.Surface); }
  QColor surfaceHover() const { return q(theme_.SurfaceHover); }
  QColor surfacePressed() const { return q(theme_.SurfacePressed); }
  QColor text() const { return q(theme_.Text); }
  QColor textMuted() const { return q(theme_.TextMuted); }
  QColor accent() const { return q(theme_.Accent); }
  QColor accentHover() const { return q(theme_.AccentHover); }
  QColor accentPressed() const { return q(theme_.AccentPressed); }
  QColor accentText() const { return q(theme_.AccentText); }
  QColor success() const { return q(theme_.Success); }
  QColor warning() const { return q(theme_.Warning); }
  QColor danger() const { return q(theme_.Danger); }
  QColor border() const { return q(theme_.Border); }
  QColor focus() const { return q(theme_.Focus); }
  QColor panelTint() const { return q(kit_.PanelTint); }
  QColor selectionTint() const { return q(kit_.SelectionTint); }
  QColor mintSoft() const { return q(kit_.MintSoft); }
  QColor mintInk() const { return q(kit_.MintInk); }
  QColor idleGrey() const { return q(kit_.IdleGrey); }
  qreal radius() const { return theme_.Radius; }
  // Borders of cards and controls: 1, or 1.5 with high contrast.
  qreal borderWidth() const { return theme_.HighContrast ? 1.5 : 1.0; }

  // A colour with an alpha from 0 to 255 (the kit's tables give alphas that way).
  Q_INVOKABLE QColor alpha(const QColor& c, int alpha) const;
  // The shadow ink at an alpha, or black in the dark theme where a component asks for it.
  Q_INVOKABLE QColor shadow(int lightAlpha, int darkAlpha = -1) const;
  Q_INVOKABLE QColor toneBackground(int tone) const;
  Q_INVOKABLE QColor toneText(int tone) const;
  // Text roles: 0 display, 1 modal, 2 body, 3 caption.
  Q_INVOKABLE qreal lineHeight(int role) const;
  Q_INVOKABLE qreal letterSpacing(int role) const;
  Q_INVOKABLE QString kindIcon(const QString& kind) const;
  Q_INVOKABLE QString sendIcon() const;
  // The image-provider address of an icon in a colour.
  Q_INVOKABLE QString icon(const QString& name, const QColor& colour) const;

  const BrandTheme& theme() const { return theme_; }

  // The instance QML uses; the program and tests set its choices through it.
  static Brand* instance();
  static Brand* create(QQmlEngine*, QJSEngine*);

 signals:
  void themeChanged();

 private:
  // One instance for the program and its QML: made only through instance().
  Brand();
  static QColor q(Rgba c) { return QColor(c.r, c.g, c.b, c.a); }
  void rebuild();

  BrandTheme theme_;
  KitColours kit_;
  bool reducedMotion_ = false;
  bool rightToLeft_ = false;
};

}  // namespace kestrava::uikit
