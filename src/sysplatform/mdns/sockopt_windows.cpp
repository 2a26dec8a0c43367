// The multicast DNS socket on Windows: Winsock, with interfaces given by index in the
// "0.0.0.index" form that IP_ADD_MEMBERSHIP and IP_MULTICAST_IF accept.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <string>

#include "sysplatform/mdns/sockopt.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

// Copies the octets unchanged since they are already in network order; converting them would
// reverse the address on a little-endian machine.
in_addr toInAddr(const netif::IPv4Addr& ip) {
  in_addr a{};
  std::memcpy(&a.s_addr, ip.octets.data(), 4);
  return a;
}

in_addr indexAddr(int interfaceIndex) {
  in_addr a{};
  a.s_addr = htonl(static_cast<u_long>(interfaceIndex));
  return a;
}

// Winsock needs a startup call before the first socket is made. The once flag keeps it to one per
// process, however many sockets are opened and from whichever threads.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// handle_ is kept as a signed integer so the header needs no Winsock types; this turns it back.
// The value -1 corresponds to INVALID_SOCKET.
SOCKET sock(std::intptr_t h) { return static_cast<SOCKET>(h); }

}  // namespace

MulticastSocket::~MulticastSocket() { Close(); }

// handle_ is set only when every step has succeeded, so a failure closes the local socket here and
// a later Close has nothing to do.
common::Status MulticastSocket::Open(std::uint16_t port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    return common::Fail("open mdns socket: error " + std::to_string(WSAGetLastError()));
  }
  BOOL one = TRUE;
  // Set before bind so that the port can be shared with other multicast DNS software on the
  // machine.
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                   sizeof one) != 0) {
    // Read before closesocket, which can replace the thread's last error.
    const int e = WSAGetLastError();
    ::closesocket(s);
    return common::Fail("set address reuse: error " + std::to_string(e));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = WSAGetLastError();
    ::closesocket(s);
    return common::Fail("bind mdns socket: error " + std::to_string(e));
  }
  handle_ = static_cast<std::intptr_t>(s);
  return common::Ok();
}

// The option takes a DWORD here, unlike the single byte used on Linux.
bool MulticastSocket::SetLoopback(bool on) {
  DWORD v = on ? 1 : 0;
  return ::setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_LOOP,
                      reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

// The plain ip_mreq has no index field, so the index travels in the interface address. A repeated
// join on the same interface returns false while the earlier membership stays in place.
bool MulticastSocket::JoinGroup(const netif::IPv4Addr& group, int interfaceIndex) {
  ip_mreq req{};
  req.imr_multiaddr = toInAddr(group);
  req.imr_interface = indexAddr(interfaceIndex);
  return ::setsockopt(sock(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                      reinterpret_cast<const char*>(&req), sizeof req) == 0;
}

// Stays in force for every later multicast send on this socket, so it has to be paired with its
// SendTo under the caller's lock.
bool MulticastSocket::SetMulticastInterface(int interfaceIndex) {
  in_addr a = indexAddr(interfaceIndex);
  return ::setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a),
                      sizeof a) == 0;
}

// Winsock counts in int, so the size is converted both for the call and for the comparison;
// SOCKET_ERROR is -1 and so never equals a size.
bool MulticastSocket::SendTo(std::span<const std::uint8_t> data, const netif::IPv4Addr& to,
                             std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = toInAddr(to);
  const int n = ::sendto(sock(handle_), reinterpret_cast<const char*>(data.data()),
                         static_cast<int>(data.size()), 0,
                         reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return n == static_cast<int>(data.size());
}

// Polls for up to `wait` and then reads one datagram. Quiet periods and passing conditions give an
// empty optional; an error makes the service's reader pause before it tries again.
common::Result<std::optional<MulticastSocket::Received>> MulticastSocket::Receive(
    std::span<std::uint8_t> buf, std::chrono::milliseconds wait) {
  WSAPOLLFD pfd{};
  pfd.fd = sock(handle_);
  pfd.events = POLLRDNORM;
  const int ready = ::WSAPoll(&pfd, 1, static_cast<INT>(wait.count()));
  if (ready == SOCKET_ERROR) {
    return common::Fail("poll mdns socket: error " + std::to_string(WSAGetLastError()));
  }
  if (ready == 0) return std::optional<Received>{};
  sockaddr_storage from{};
  // In and out: it must hold the size of the storage before the call, and the call replaces it
  // with the length of the sender's address.
  int fromLen = sizeof from;
  const int n = ::recvfrom(sock(handle_), reinterpret_cast<char*>(buf.data()),
                           static_cast<int>(buf.size()), 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLen);
  if (n == SOCKET_ERROR) {
    const int e = WSAGetLastError();
    // A datagram longer than the buffer arrives cut, which is what the reader wants; ICMP port
    // unreachable reports on UDP say nothing about this socket's health.
    if (e == WSAEMSGSIZE) {
      Received r;
      // The call returns an error instead of a count in this case, though the buffer has been
      // filled, so the size is that of the buffer: 9000 bytes with the reader's.
      r.size = buf.size();
      return std::optional<Received>{r};
    }
    // Reported as nothing received, so the reader polls again at once instead of waiting out its
    // pause for errors.
    if (e == WSAECONNRESET || e == WSAEWOULDBLOCK) return std::optional<Received>{};
    return common::Fail("read mdns socket: error " + std::to_string(e));
  }
  Received r;
  r.size = static_cast<std::size_t>(n);
  if (from.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    // The address bytes are in network order, so b[0] is the first number of the dotted form, as
    // IPv4Addr expects.
    r.from = netif::IPv4Addr{{b[0], b[1], b[2], b[3]}};
  }
  return std::optional<Received>{r};
}

void MulticastSocket::Close() {
  if (handle_ != -1) {
    ::closesocket(sock(handle_));
    // Marks the socket as gone, so the destructor's Close after an explicit one does not close a
    // handle that may have been given out again.
    handle_ = -1;
  }
}

}  // namespace kestrava::sysplatform::mdns
