// The process-wide catalogue and current locale.
#include "locales/app_catalog.hpp"

#include <memory>
#include <mutex>

#include "locales/embedded_files.hpp"

namespace kestrava::locales {
namespace {

// Keeps one Catalog and one current locale tag for the process, each in a function-local static
// made on first use. A failed build is kept too, so later calls get the same error and
// FormatMessage returns the key. FormatMessage does not read the current locale; its caller passes
// one.
struct AppState {
  common::Result<std::unique_ptr<Catalog>> catalog;
};

const AppState& appState() {
  static const AppState state{Catalog::Create(EmbeddedLocaleFileContents(), "en")};
  return state;
}

std::mutex& localeMutex() {
  static std::mutex mu;
  return mu;
}

std::string& currentLocale() {
  static std::string tag;
  return tag;
}

}  // namespace

common::Result<const Catalog*> AppCatalog() {
  const AppState& state = appState();
  if (!state.catalog) return std::unexpected(state.catalog.error());
  return state.catalog->get();
}

std::string FormatMessage(std::string_view locale, std::string_view key, std::initializer_list<Arg> args) {
  auto catalog = AppCatalog();
  if (!catalog) return std::string(key);
  return (*catalog)->Format(locale, key, args);
}

void SetCurrentLocale(std::string tag) {
  std::lock_guard lock(localeMutex());
  currentLocale() = std::move(tag);
}

// Returns a copy made under the lock, so a later SetCurrentLocale cannot change it.
std::string CurrentLocale() {
  std::lock_guard lock(localeMutex());
  return currentLocale();
}

}  // namespace kestrava::locales
