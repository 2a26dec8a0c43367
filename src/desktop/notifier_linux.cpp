// Notifications through the freedesktop notification service on the session bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QHash>
#include <QVariantMap>

#include "desktop/notifier.hpp"

namespace kestrava::desktop {
namespace {
// Talks to the desktop's notification service over D-Bus without waiting for the answers to its
// show and close calls. Show sends the notice and, once the service replies, records the handle it
// gave in two maps, one for each direction. A click comes back through onAction with that handle,
// which is turned into the offer identifier for the clicked signal. Both maps are changed
// together, so that a handle and its identifier stay paired.
const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
}  // namespace

struct Notifier::Impl {
  bool supported = false;
  QHash<uint, QString> idsByHandle;  // the service's handle → our "offer-…" identifier
  QHash<QString, uint> handlesById;
};

Notifier::Notifier(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return;
  // Checked once, here: without a session bus or a registered service the flag stays false and
  // Show does nothing.
  impl_->supported = bus.interface()->isServiceRegistered(kService).value();
  if (!impl_->supported) return;
  bus.connect(kService, kPath, kService, "ActionInvoked", this, SLOT(onAction(uint, QString)));
}

Notifier::~Notifier() = default;

void Notifier::AttachTray(QSystemTrayIcon*) {}

bool Notifier::Supported() const { return impl_->supported; }

void Notifier::Show(const OfferNotice& notice) {
  if (!impl_->supported) return;
  const QString id = QString::fromStdString(notice.id);
  // Handle 0 asks for a new notification; a handle already known for this offer makes the service
  // replace that one instead. The closing -1 leaves the display time to the service.
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // The default action is what a click on the notification body invokes.
  call << QStringLiteral("Kestrava") << impl_->handlesById.value(id, 0u) << QString()
       << QString::fromStdString(notice.title) << QString::fromStdString(notice.body)
       << QStringList{"default", QString()} << QVariantMap{} << -1;
  // The reply arrives later through the event loop. As a child of this object, the watcher goes
  // with it if no reply has come by then.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isValid()) {
      impl_->idsByHandle.insert(reply.value(), id);
      impl_->handlesById.insert(id, reply.value());
    }
    w->deleteLater();
  });
}

void Notifier::onAction(uint handle, const QString& action) {
  if (action != "default") return;
  const QString id = impl_->idsByHandle.value(handle);
  // The service numbers the notifications of other programs too, so a handle that is not in the
  // map is ignored.
  if (id.isEmpty()) return;
  emit clicked(id);
  // A clicked notification is closed.
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "CloseNotification");
  call << handle;
  QDBusConnection::sessionBus().asyncCall(call);
  impl_->idsByHandle.remove(handle);
  impl_->handlesById.remove(id);
}

void Notifier::CloseAll() {
  for (uint handle : impl_->idsByHandle.keys()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "CloseNotification");
    call << handle;
    QDBusConnection::sessionBus().asyncCall(call);
  }
  impl_->idsByHandle.clear();
  impl_->handlesById.clear();
}

}  // namespace kestrava::desktop
