// The desktop notification of an incoming offer: identifier, title and body.
#pragma once

#include <string>
#include <string_view>

#include "quicktransfer/receiver_types.hpp"

namespace kestrava::desktop {

struct OfferNotice {
  std::string id;     // "offer-" and the session id
  std::string title;  // notifyIncomingTitle with the sender and the item count
  std::string body;   // "<name> (<size>)"
  bool operator==(const OfferNotice&) const = default;
};

// A batch counts its items, anything else is one item.
OfferNotice IncomingOfferNotice(const quicktransfer::PendingOffer& offer, std::string_view locale);

}  // namespace kestrava::desktop
