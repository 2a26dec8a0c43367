// Language matching against the catalogue's files.
#include "desktop/interface_language.hpp"

#include <algorithm>

#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

std::string MatchInterfaceLanguage(std::span<const std::string> preferred) {
  auto catalog = locales::AppCatalog();
  if (!catalog) return "en";
  for (std::string tag : preferred) {
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (const std::string& c : (*catalog)->Candidates(tag)) {
      // The source language only counts when it was asked for.
      if (c == "en" && tag.rfind("en", 0) != 0) break;
      if ((*catalog)->HasLocale(c)) return c;
    }
  }
  return "en";
}

}  // namespace kestrava::desktop
