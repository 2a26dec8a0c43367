// The multicast DNS socket on Linux: BSD sockets, ip_mreqn for joins and the outgoing interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sysplatform/mdns/sockopt.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

in_addr toInAddr(const netif::IPv4Addr& ip) {
  in_addr a{};
  std::memcpy(&a.s_addr, ip.octets.data(), 4);
  return a;
}

}  // namespace

MulticastSocket::~MulticastSocket() { Close(); }

// Works on a local descriptor and stores it in handle_ only after the bind, so a failing step
// closes it and leaves the object unopened. Close-on-exec keeps the socket out of programs this
// process starts.
common::Status MulticastSocket::Open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Fail(std::string("open mdns socket: ") + std::strerror(errno));
  int one = 1;
  // Has to come before bind to have effect there; it lets this socket share the port with another
  // multicast DNS program on the machine that also allows reuse.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    // Saved first, because close may overwrite errno and the message would then give the wrong
    // reason.
    const int e = errno;
    ::close(fd);
    return common::Fail(std::string("set address reuse: ") + std::strerror(e));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return common::Fail(std::string("bind mdns socket: ") + std::strerror(e));
  }
  handle_ = fd;
  return common::Ok();
}

bool MulticastSocket::SetLoopback(bool on) {
  unsigned char v = on ? 1 : 0;
  return ::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0;
}

// The index alone names the interface, so the local address stays INADDR_ANY. Returns false also
// when the group is already joined there, which callers must not take as a lost membership.
bool MulticastSocket::JoinGroup(const netif::IPv4Addr& group, int interfaceIndex) {
  ip_mreqn req{};
  req.imr_multiaddr = toInAddr(group);
  req.imr_address.s_addr = htonl(INADDR_ANY);
  req.imr_ifindex = interfaceIndex;
  return ::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, &req,
                      sizeof req) == 0;
}

// The choice is socket-wide and lasts until the next call, so selecting and sending must not be
// interleaved between threads.
bool MulticastSocket::SetMulticastInterface(int interfaceIndex) {
  ip_mreqn req{};
  req.imr_address.s_addr = htonl(INADDR_ANY);
  req.imr_ifindex = interfaceIndex;
  return ::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_MULTICAST_IF, &req,
                      sizeof req) == 0;
}

// True only when the whole datagram was accepted; the -1 of a failed call never equals the size
// because both sides are signed.
bool MulticastSocket::SendTo(std::span<const std::uint8_t> data, const netif::IPv4Addr& to,
                             std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = toInAddr(to);
  const ssize_t n = ::sendto(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return n == static_cast<ssize_t>(data.size());
}

// Waits in poll, then reads once. An empty optional means nothing arrived and the caller may
// simply try again; an error is kept for failures that may persist.
common::Result<std::optional<MulticastSocket::Received>> MulticastSocket::Receive(
    std::span<std::uint8_t> buf, std::chrono::milliseconds wait) {
  pollfd pfd{static_cast<int>(handle_), POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    // A signal ended the wait early, which is treated like a quiet period.
    if (errno == EINTR) return std::optional<Received>{};
    return common::Fail(std::string("poll mdns socket: ") + std::strerror(errno));
  }
  if (ready == 0) return std::optional<Received>{};
  sockaddr_storage from{};
  socklen_t fromLen = sizeof from;
  // Linux can report a socket readable and then drop the datagram, for example on a bad checksum.
  // Without MSG_DONTWAIT the read would then block past `wait`, and the reader would not see a
  // cancel.
  const ssize_t n = ::recvfrom(static_cast<int>(handle_), buf.data(), buf.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<Received>{};
    return common::Fail(std::string("read mdns socket: ") + std::strerror(errno));
  }
  Received r;
  // Zero is a valid size: an empty datagram yields a Received with size 0, not an empty optional.
  r.size = static_cast<std::size_t>(n);
  if (from.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    r.from = netif::IPv4Addr{{b[0], b[1], b[2], b[3]}};
  } else if (from.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&from);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
    r.from = netif::extractIPv4(std::span<const std::uint8_t>(b, 16));
  }
  return std::optional<Received>{r};
}

void MulticastSocket::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    // Makes a repeated Close harmless: the destructor calls it again after an explicit one, and
    // the old number may by then belong to another file.
    handle_ = -1;
  }
}

}  // namespace kestrava::sysplatform::mdns
