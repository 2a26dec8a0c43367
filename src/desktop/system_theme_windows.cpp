// Windows keeps the apps' light/dark choice in the user's registry; Qt 6.4 does not turn it into a
// dark palette unless asked, so it is read here. Older systems without the value use the palette.
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

#include "desktop/system_theme.hpp"

namespace kestrava::desktop {

bool SystemPrefersDark() {
  const QSettings personalize(
      QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
      QSettings::NativeFormat);
  const QVariant value = personalize.value(QStringLiteral("AppsUseLightTheme"));
  std::optional<bool> appsUseLight;
  if (value.isValid()) appsUseLight = value.toInt() != 0;
  return PrefersDark(appsUseLight, QGuiApplication::palette().color(QPalette::Window).lightness());
}

}  // namespace kestrava::desktop
