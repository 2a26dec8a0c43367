// The sending side of PIN pairing: the UDP query that finds a registered room on the local
// network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::quicktransfer {

// Asks the local network for `room` on `port`: loopback, the global broadcast and the preferred
// LAN address's /24 broadcast at once, again after 200 and 700 ms together with every address of
// that /24 when it is private. Returns the payload of the first matching reply; gives up after
// 1.5 s or when `cancel` fires.
common::Result<std::string> queryLocalUDPPin(const CancelToken& cancel, std::string_view room,
                                             int port);
// The same with the LAN address given (tests build their own hosts).
common::Result<std::string> queryLocalUDPPinFrom(
    const CancelToken& cancel, std::string_view room, int port,
    std::optional<sysplatform::netif::IPv4Addr> candidate);

}  // namespace kestrava::quicktransfer
