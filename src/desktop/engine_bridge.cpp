// Posting the engine's change callback to the main thread; new offers to the shell.
#include "desktop/engine_bridge.hpp"

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/offer_notice.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

void EngineBridge::Attach(DesktopApp* app, DesktopShell* shell) {
  std::lock_guard lock(mu_);
  if (app_) app_->onNewOffer({});
  app_ = app;
  shell_ = shell;
  if (app_ && shell_) {
    app_->onNewOffer([shell](const quicktransfer::PendingOffer& offer) {
      shell->incomingOffer(IncomingOfferNotice(offer, locales::CurrentLocale()));
    });
  }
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

}  // namespace kestrava::desktop
