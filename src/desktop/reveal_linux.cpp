// Reveal through the freedesktop file-manager interface; without one, open the folder.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "desktop/reveal.hpp"

namespace kestrava::desktop {

// Asks the session bus's file manager to select the item, waiting up to 3000 ms; an error reply or
// a timeout leads to opening the parent folder instead, with nothing selected.
void RevealInFileManager(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems expects URIs, so the local path is converted first.
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace kestrava::desktop
