// The table of selectable interface languages.
#include "locales/languages.hpp"

#include <array>

#include "locales/messages.hpp"

namespace kestrava::locales {
namespace {

// Holds the picker's languages as a constant table and turns them into options.
// SelectableLanguages exposes the table itself, while LanguageOptions copies it into owned strings
// behind a "follow system" entry. Table order is display order. The array size is part of the
// type: an extra row fails to compile, but a removed row without a lower count leaves an entry
// with empty tag and label.
constexpr std::array<Language, 42> kLanguages{{
    {"en-US", "English (US)"},
    {"en-GB", "English (UK)"},
    {"en-CA", "English (Canada)"},
    {"en-AU", "English (Australia)"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant-TW", "繁體中文（台灣）"},
    {"zh-Hant-HK", "繁體中文（香港）"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"de", "Deutsch"},
    {"fr-FR", "Français (France)"},
    {"fr-CA", "Français (Canada)"},
    {"it", "Italiano"},
    {"es-ES", "Español (España)"},
    {"es-419", "Español (Latinoamérica)"},
    {"pt-BR", "Português (Brasil)"},
    {"pt-PT", "Português (Portugal)"},
    {"nl", "Nederlands"},
    {"sv", "Svenska"},
    {"da", "Dansk"},
    {"nb", "Norsk bokmål"},
    {"fi", "Suomi"},
    {"is", "Íslenska"},
    {"el", "Ελληνικά"},
    {"ru", "Русский"},
    {"uk", "Українська"},
    {"pl", "Polski"},
    {"cs", "Čeština"},
    {"ro", "Română"},
    {"hu", "Magyar"},
    {"id", "Bahasa Indonesia"},
    {"vi", "Tiếng Việt"},
    {"th", "ไทย"},
    {"ms", "Bahasa Melayu"},
    {"fil", "Filipino"},
    {"hi", "हिन्दी"},
    {"ur", "اردو"},
    {"bn", "বাংলা"},
    {"ar", "العربية"},
    {"he", "עברית"},
    {"fa", "فارسی"},
    {"tr", "Türkçe"},
}};

}  // namespace

// The span refers to static storage, so it stays valid for the whole run.
std::span<const Language> SelectableLanguages() { return kLanguages; }

std::vector<LanguageOption> LanguageOptions(std::string_view interfaceLocale) {
  std::vector<LanguageOption> options;
  options.reserve(kLanguages.size() + 1);
  // The empty tag marks "follow system", so no table row may use one. With 42 rows the result has
  // 43 options.
  options.push_back({"", Messages{std::string(interfaceLocale)}.LanguageSystem()});
  for (const Language& l : kLanguages) options.push_back({std::string(l.tag), std::string(l.label)});
  return options;
}

}  // namespace kestrava::locales
