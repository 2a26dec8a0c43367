// Serves the kit's icons to QML as "image://kit/<name>/<rrggbb>", drawn from the packaged SVGs
// in the asked colour at the asked size.
#pragma once

#include <QQmlEngine>
#include <QQuickImageProvider>

namespace kestrava::uikit {

class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Installs the provider under "kit" on an engine (the engine takes ownership).
void InstallIconProvider(QQmlEngine& engine);

}  // namespace kestrava::uikit
