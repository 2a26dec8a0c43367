// One running copy per configuration folder: the first launch holds a lock file and listens on a
// local socket; a later launch hands its command line over that socket and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace kestrava::desktop {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `lockDir` holds the lock file; the socket name is derived from it.
  explicit SingleInstance(const QString& lockDir, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process holds the lock and now listens for later launches.
  bool Acquire();
  // Sends the arguments, working directory and activation token to the running copy; waits at
  // most two seconds. False when nobody answered.
  bool HandOver(const QStringList& args, const QString& workingDir);

  QString socketName() const { return socketName_; }

 signals:
  void secondInstance(const QStringList& args, const QString& workingDir);

 private:
  void onConnection();

  QString socketName_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace kestrava::desktop
