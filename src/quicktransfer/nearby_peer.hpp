// What the engine tells a front end about the network: the devices found nearby and the address
// senders reach this device at.
#pragma once

#include <string>

namespace kestrava::quicktransfer {

// One discovered device.
struct NearbyPeer {
  std::string ID;
  std::string Name;
  std::string Host;  // dotted IPv4
  int Port = 0;
  std::string Platform;  // "Android", "iOS", "iPadOS", "macOS", "Linux", "Windows"
  std::string CertSHA256;
  bool SupportsBatch = false;
  bool SupportsFolders = false;

  bool operator==(const NearbyPeer&) const = default;
};

// What this device's address and receiver port are, as the screens show them.
struct LANStatusInfo {
  std::string address;  // empty when there is no usable local address
  int port = 0;
  bool ok = false;

  bool operator==(const LANStatusInfo&) const = default;
};

}  // namespace kestrava::quicktransfer
