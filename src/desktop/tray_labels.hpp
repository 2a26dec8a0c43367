// The tray's two texts, from the device name, the waiting offers and the network state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrava::desktop {

struct TrayFacts {
  std::string deviceName;
  std::size_t pendingOffers = 0;
  bool lanOk = false;
  int port = 0;
};

// The menu's status line: waiting offers first, then ready with the port, else waiting for Wi-Fi.
std::string TrayStatusLabel(std::string_view locale, const TrayFacts& facts);
// The icon's tooltip: the ready or waiting form only, the device named after the product.
std::string TrayTooltipLabel(std::string_view locale, const TrayFacts& facts);

}  // namespace kestrava::desktop
