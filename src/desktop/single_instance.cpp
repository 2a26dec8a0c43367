// Lock file plus local socket hand-over.
#include "desktop/single_instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace kestrava::desktop {
namespace {
// A hand-over is one small JSON object; anything larger is not one of ours.
constexpr qint64 kMaxHandOver = 64 * 1024;
}  // namespace

// Decides by a lock file which process is the running copy, and lets later ones pass it their
// command line through a local socket. Acquire() takes the lock and listens; HandOver() connects,
// writes one JSON object and disconnects, and onConnection() turns that into secondInstance().
// Both sides derive the socket name from a hash of the folder's absolute path, so a relative and
// an absolute spelling of it meet at the same socket.
SingleInstance::SingleInstance(const QString& lockDir, QObject* parent)
    : QObject(parent),
      socketName_(QStringLiteral("kestrava-") +
                  QString::fromLatin1(QCryptographicHash::hash(QDir(lockDir).absolutePath().toUtf8(),
                                                               QCryptographicHash::Sha256)
                                          .toHex()
                                          .left(24))),
      lock_(QDir(lockDir).filePath(QStringLiteral("desktop-instance.lock"))) {
  // A lock left by a copy that died is taken over at once (its process no longer exists).
  lock_.setStaleLockTime(0);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_.isLocked()) lock_.unlock();
}

bool SingleInstance::Acquire() {
  if (!lock_.tryLock(0)) return false;
  // Only done with the lock held; before that, the name could still belong to a live copy.
  QLocalServer::removeServer(socketName_);  // a socket file left by a copy that died
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  return server_.listen(socketName_);
}

bool SingleInstance::HandOver(const QStringList& args, const QString& workingDir) {
  QLocalSocket socket;
  socket.connectToServer(socketName_);
  if (!socket.waitForConnected(2000)) return false;
  QJsonObject msg{{"args", QJsonArray::fromStringList(args)},
                  {"cwd", workingDir},
                  {"token", QString::fromLocal8Bit(qgetenv("XDG_ACTIVATION_TOKEN"))}};
  socket.write(QJsonDocument(msg).toJson(QJsonDocument::Compact));
  const bool ok = socket.waitForBytesWritten(2000);
  // Closing the connection marks the end of the message, which carries no length of its own.
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(2000);
  return ok;
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Gathers the pieces, since one message may arrive over several reads; freed when the socket
    // disconnects.
    auto* buffer = new QByteArray;
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      // Nothing may touch the buffer after abort(), which can run the disconnected handler and
      // delete it.
      if (buffer->size() > kMaxHandOver) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      // Picks up bytes that arrived together with the close.
      buffer->append(socket->readAll());
      const QJsonObject msg = QJsonDocument::fromJson(*buffer).object();
      delete buffer;
      socket->deleteLater();
      QStringList args;
      for (const auto& a : msg.value("args").toArray()) args.append(a.toString());
      emit secondInstance(args, msg.value("cwd").toString());
    });
  }
}

}  // namespace kestrava::desktop
