// The stored interface language.
#include "desktop/language_choice.hpp"

#include <QLocale>
#include <QSettings>

#include <vector>

#include "desktop/interface_language.hpp"

namespace kestrava::desktop {

namespace {
// Keeps the chosen language tag under one key of interface.ini and works out the tag the window
// starts in. Reading and storing share the key and the path, and an empty tag means following the
// system. At startup a stored tag wins; without one the system's languages go through
// MatchInterfaceLanguage.
constexpr const char* kKey = "interface/language";

QString preferencesFile(const std::filesystem::path& configDir) {
  return QString::fromStdString((configDir / "interface.ini").string());
}
}  // namespace

QString StoredLanguageChoice(const std::filesystem::path& configDir) {
  if (configDir.empty()) return {};
  return QSettings(preferencesFile(configDir), QSettings::IniFormat).value(kKey).toString();
}

void StoreLanguageChoice(const std::filesystem::path& configDir, const QString& tag) {
  if (configDir.empty()) return;
  QSettings s(preferencesFile(configDir), QSettings::IniFormat);
  // Without the key the next read gives an empty string, which StartupInterfaceLanguage takes as
  // no choice.
  if (tag.isEmpty())
    s.remove(kKey);
  else
    s.setValue(kKey, tag);
  s.sync();
}

std::string SystemInterfaceLanguage() {
  std::vector<std::string> preferred;
  for (const QString& l : QLocale::system().uiLanguages()) preferred.push_back(l.toStdString());
  return MatchInterfaceLanguage(preferred);
}

std::string StartupInterfaceLanguage(const std::filesystem::path& configDir) {
  const QString stored = StoredLanguageChoice(configDir);
  return stored.isEmpty() ? SystemInterfaceLanguage() : stored.toStdString();
}

}  // namespace kestrava::desktop
