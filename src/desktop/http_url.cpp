// Link extraction with Qt's URL parser.
#include "desktop/http_url.hpp"

#include <QRegularExpression>
#include <QUrl>

namespace kestrava::desktop {

// Splits the text at whitespace and tries the words in order, passing over plain words and
// anything without a web scheme or a host.
QString extractFirstHTTPURL(const QString& text) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  for (const QString& word : text.split(space, Qt::SkipEmptyParts)) {
    const QUrl url(word, QUrl::StrictMode);
    if (!url.isValid()) continue;
    const QString scheme = url.scheme();
    // QUrl gives the scheme in lower case, so HTTP matches too.
    if ((scheme == "http" || scheme == "https") && !url.host().isEmpty()) return url.toString();
  }
  return {};
}

}  // namespace kestrava::desktop
