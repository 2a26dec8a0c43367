// Reveal through Explorer's select switch.
#include <QDir>
#include <QProcess>

#include "desktop/reveal.hpp"

namespace kestrava::desktop {

void RevealInFileManager(const QString& path) {
  QProcess::startDetached("explorer.exe", {"/select,", QDir::toNativeSeparators(path)});
}

}  // namespace kestrava::desktop
