// The tray's texts.
#include "desktop/tray_labels.hpp"

#include <cstdint>

#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

namespace {
// The device text is a separate argument because the tooltip passes a prefixed name while the
// status line passes the plain one.
std::string readyOrWaiting(std::string_view locale, std::string_view device, const TrayFacts& f) {
  if (f.lanOk)
    return locales::FormatMessage(locale, "trayStatusReady",
                                  {{"device", device}, {"port", std::int64_t{f.port}}});
  return locales::FormatMessage(locale, "trayStatusWaitingWifi", {{"device", device}});
}
}  // namespace

std::string TrayStatusLabel(std::string_view locale, const TrayFacts& facts) {
  // Waiting offers hide the network state: with 2 offers and lanOk false, the line still gives the
  // offer count.
  if (facts.pendingOffers > 0)
    return locales::FormatMessage(
        locale, "trayStatusPending",
        {{"device", facts.deviceName}, {"count", static_cast<std::int64_t>(facts.pendingOffers)}});
  return readyOrWaiting(locale, facts.deviceName, facts);
}

std::string TrayTooltipLabel(std::string_view locale, const TrayFacts& facts) {
  // An em dash with a space on each side.
  const std::string device = "Kestrava \u2014 " + facts.deviceName;
  // The pending count is not consulted here, so new offers alone leave the tooltip unchanged.
  return readyOrWaiting(locale, device, facts);
}

}  // namespace kestrava::desktop
