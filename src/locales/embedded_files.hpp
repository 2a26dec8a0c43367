// The locale files compiled into the program (the generated catalog_gen.cpp defines them).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "locales/catalog.hpp"

namespace kestrava::locales {

// One embedded file, kept as literal chunks so that no single literal grows past compiler limits.
struct EmbeddedFile {
  std::string_view name;
  std::span<const std::string_view> chunks;
};

// Every file of src/locales/l10n, by file name.
std::span<const EmbeddedFile> EmbeddedLocaleFiles();

// The embedded files joined into whole contents, ready for Catalog::Create.
std::vector<LocaleFile> EmbeddedLocaleFileContents();

}  // namespace kestrava::locales
