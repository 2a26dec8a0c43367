// Linux desktops express their colour scheme through the palette the platform theme hands Qt.
#include <QGuiApplication>
#include <QPalette>

#include "desktop/system_theme.hpp"

namespace kestrava::desktop {

bool SystemPrefersDark() {
  return PrefersDark(std::nullopt, QGuiApplication::palette().color(QPalette::Window).lightness());
}

}  // namespace kestrava::desktop
