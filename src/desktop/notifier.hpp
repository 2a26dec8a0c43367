// Desktop notifications of incoming offers, one per offer under its "offer-" identifier;
// clicking one asks for the window.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "desktop/offer_notice.hpp"

class QSystemTrayIcon;

namespace kestrava::desktop {

class Notifier : public QObject {
  Q_OBJECT
 public:
  explicit Notifier(QObject* parent = nullptr);
  ~Notifier() override;

  // Where notifications are the tray icon's balloon (Windows), the tray that shows them; null when
  // the tray goes. Elsewhere notifications do not need the tray and this does nothing.
  void AttachTray(QSystemTrayIcon* tray);
  bool Supported() const;
  // Returns at once; the platform is asked in the background.
  void Show(const OfferNotice& notice);
  // Withdraws every notification this program has shown.
  void CloseAll();

 signals:
  void clicked(const QString& id);

 private slots:
  // The platform reports a click (on platforms that report through a slot).
  void onAction(uint handle, const QString& action);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrava::desktop
