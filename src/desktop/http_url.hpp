// The first web link in a received text.
#pragma once

#include <QString>

namespace kestrava::desktop {

// The first whitespace-separated word that parses as an http or https URL with a host, in its
// normalised form; empty when there is none.
QString extractFirstHTTPURL(const QString& text);

}  // namespace kestrava::desktop
