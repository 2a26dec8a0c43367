// The one UDP socket of the multicast DNS service and its IPv4 multicast options; each platform
// implements it in its own file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "common/error.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::sysplatform::mdns {

class MulticastSocket {
 public:
  MulticastSocket() = default;
  ~MulticastSocket();
  MulticastSocket(const MulticastSocket&) = delete;
  MulticastSocket& operator=(const MulticastSocket&) = delete;

  // IPv4 UDP on 0.0.0.0:port, address reuse set before binding.
  common::Status Open(std::uint16_t port);
  bool SetLoopback(bool on);
  bool JoinGroup(const netif::IPv4Addr& group, int interfaceIndex);
  bool SetMulticastInterface(int interfaceIndex);
  bool SendTo(std::span<const std::uint8_t> data, const netif::IPv4Addr& to, std::uint16_t port);

  // One datagram into `buf`; nothing when `wait` passed without one. A datagram longer than the
  // buffer is cut to it. `from` is the sender when it is IPv4.
  struct Received {
    std::size_t size = 0;
    std::optional<netif::IPv4Addr> from;
  };
  common::Result<std::optional<Received>> Receive(std::span<std::uint8_t> buf,
                                                  std::chrono::milliseconds wait);
  // Only once no other thread uses the socket.
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace kestrava::sysplatform::mdns
