// The interface language the user chose in Settings, kept across runs beside the settings file
// (an empty choice follows the system), and the language the window starts in.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace kestrava::desktop {

QString StoredLanguageChoice(const std::filesystem::path& configDir);
void StoreLanguageChoice(const std::filesystem::path& configDir, const QString& tag);
// The system's preferred language that the catalogue has ("en" when none).
std::string SystemInterfaceLanguage();
// The stored choice when there is one, else the system's language.
std::string StartupInterfaceLanguage(const std::filesystem::path& configDir);

}  // namespace kestrava::desktop
