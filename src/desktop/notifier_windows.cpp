// Windows shows offer notifications through the tray icon's balloon, which arrives with the
// tray; until then notifications are unsupported there and only the window comes forward.
#include "desktop/notifier.hpp"

namespace kestrava::desktop {

struct Notifier::Impl {};

Notifier::Notifier(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}
Notifier::~Notifier() = default;
bool Notifier::Supported() const { return false; }
void Notifier::Show(const OfferNotice&) {}
void Notifier::CloseAll() {}
void Notifier::onAction(uint, const QString&) {}

}  // namespace kestrava::desktop
