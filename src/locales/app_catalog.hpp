// The application's catalogue, built once from the embedded locale files, and the application's
// current locale that the context-free accessors format in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "locales/catalog.hpp"

namespace kestrava::locales {

// Builds the catalogue on first call (from any thread) and returns it, or the creation error. The
// program calls it at start-up and stops when it fails.
common::Result<const Catalog*> AppCatalog();

// format(locale, key, named arguments) on the application's catalogue; the key itself when the
// catalogue could not be built.
std::string FormatMessage(std::string_view locale, std::string_view key, std::initializer_list<Arg> args = {});

// The locale the front end resolved for the interface (for "follow system", the system's preferred
// language). Empty until set, which formats in the source language.
void SetCurrentLocale(std::string tag);
std::string CurrentLocale();

}  // namespace kestrava::locales
