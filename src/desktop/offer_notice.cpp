// Notification texts for incoming offers.
#include "desktop/offer_notice.hpp"

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

// Builds the notification from the offer's manifest: the localised title takes the sender and the
// item count, the body the name and the formatted size.
OfferNotice IncomingOfferNotice(const quicktransfer::PendingOffer& offer, std::string_view locale) {
  const auto& m = offer.Manifest;
  const auto count = static_cast<std::int64_t>(quicktransfer::ItemsOf(m).size());
  OfferNotice n;
  // Depends on the session alone, so an offer shown again keeps its identifier.
  n.id = "offer-" + offer.SessionID;
  n.title = locales::FormatMessage(locale, "notifyIncomingTitle",
                                   {{"sender", offer.SenderName}, {"count", count}});
  n.body = fmt::format("{} ({})", m.Name, common::FormatBytes(m.SizeBytes));
  return n;
}

}  // namespace kestrava::desktop
