// Windows shows offer notifications as the tray icon's balloon; without a tray (or while the tray
// cannot show messages) notifications are unsupported and only the window comes forward.
#include <QPointer>
#include <QSystemTrayIcon>

#include "desktop/balloon_target.hpp"
#include "desktop/notifier.hpp"

namespace kestrava::desktop {

struct Notifier::Impl {
  QPointer<QSystemTrayIcon> tray;
  QMetaObject::Connection clickConnection;
  BalloonTarget target;
};

Notifier::Notifier(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}
Notifier::~Notifier() = default;

void Notifier::AttachTray(QSystemTrayIcon* tray) {
  if (impl_->tray) disconnect(impl_->clickConnection);
  impl_->tray = tray;
  impl_->target.Withdrawn();
  if (!tray) return;
  impl_->clickConnection = connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
    if (auto id = impl_->target.Clicked()) emit clicked(QString::fromStdString(*id));
  });
}

bool Notifier::Supported() const {
  return impl_->tray && impl_->tray->isVisible() && QSystemTrayIcon::supportsMessages();
}

void Notifier::Show(const OfferNotice& notice) {
  if (!Supported()) return;
  impl_->target.Shown(notice.id);
  impl_->tray->showMessage(QString::fromStdString(notice.title), QString::fromStdString(notice.body),
                           QSystemTrayIcon::Information);
}

void Notifier::CloseAll() {
  impl_->target.Withdrawn();
  // An empty message is how the shell takes a shown balloon away.
  if (Supported()) impl_->tray->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon);
}

void Notifier::onAction(uint, const QString&) {}

}  // namespace kestrava::desktop
