// The interface languages the user can choose, in the picker's order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::locales {

struct Language {
  std::string_view tag;
  std::string_view label;  // shown as written, whatever the interface language
};

// The 42 selectable languages. The base files en, es, fr, pt and zh-Hant are parents only.
std::span<const Language> SelectableLanguages();

struct LanguageOption {
  std::string tag;  // empty for "follow system"
  std::string label;
};

// The picker's options: "follow system" (its label in the given interface locale) first, then the
// 42 selectable languages.
std::vector<LanguageOption> LanguageOptions(std::string_view interfaceLocale);

}  // namespace kestrava::locales
