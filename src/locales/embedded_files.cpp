// Joins the embedded literal chunks back into whole locale files.
#include "locales/embedded_files.hpp"

namespace kestrava::locales {

std::vector<LocaleFile> EmbeddedLocaleFileContents() {
  std::vector<LocaleFile> files;
  for (const EmbeddedFile& f : EmbeddedLocaleFiles()) {
    LocaleFile file{std::string(f.name), {}};
    for (std::string_view chunk : f.chunks) file.content.append(chunk);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace kestrava::locales
