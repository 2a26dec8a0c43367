// Posting the engine's callbacks to the main thread.
#include "desktop/engine_bridge.hpp"

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/offer_notice.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

void EngineBridge::Attach(DesktopApp* app, DesktopShell* shell) {
  std::lock_guard lock(mu_);
  app_ = app;
  shell_ = shell;
  // The engine runs before the app exists, and what it reported meanwhile (a nearby device that
  // answered discovery's first query, an offer) waits in its event queue with no redraw to take
  // it: one redraw now, or the window shows it only after some later change.
  if (app_) app_->requestRedraw();
}

EngineLink::OnChange EngineBridge::ChangeCallback() {
  return [this] {
    std::lock_guard lock(mu_);
    if (app_) app_->requestRedraw();  // only posts
  };
}

EngineLink::OnIncoming EngineBridge::IncomingCallback() {
  return [this](const quicktransfer::PendingOffer& offer) {
    // Background work uses the catalogue's current locale.
    OfferNotice notice = IncomingOfferNotice(offer, locales::CurrentLocale());
    std::lock_guard lock(mu_);
    if (!app_ || !shell_) return;
    // The shell is the context: a call queued after it is gone is dropped.
    QMetaObject::invokeMethod(
        shell_, [shell = shell_, notice = std::move(notice)] { shell->incomingOffer(notice); },
        Qt::QueuedConnection);
  };
}

}  // namespace kestrava::desktop
