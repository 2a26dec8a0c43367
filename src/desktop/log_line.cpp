// Log lines of the desktop program.
#include "desktop/log_line.hpp"

#include <QDateTime>
#include <cstdio>

namespace kestrava::desktop {

void LogLine(std::string_view text) {
  const QByteArray when = QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss").toUtf8();
  std::fprintf(stderr, "%s %.*s\n", when.constData(), static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace kestrava::desktop
