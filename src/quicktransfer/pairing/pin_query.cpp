// The sending side of the PIN rendezvous: ask loopback and the local network for a room, repeat
// twice on a timer (with a sweep of the /24), take the first matching reply; and the resolution of
// what a sending user typed, a code or a PIN.
#include "quicktransfer/pairing/pin_query.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/strings.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using steady = std::chrono::steady_clock;

udp::endpoint endpointOf(const std::array<std::uint8_t, 4>& a, int port) {
  return udp::endpoint(
      asio::ip::address_v4(asio::ip::address_v4::bytes_type{a[0], a[1], a[2], a[3]}),
      static_cast<unsigned short>(port));
}

// One query's state, owned by the caller's stack and touched only from the caller's thread
// (the io_context runs there); the cancel hook only posts into it.
struct queryRun {
  asio::io_context& ctx;
  udp::socket socket;
  std::string query;
  std::string wantPrefix;
  std::vector<udp::endpoint> targets;
  std::vector<udp::endpoint> sweep;
  asio::steady_timer deadline;
  std::vector<std::unique_ptr<asio::steady_timer>> repeats;
  std::array<char, kPinQueryBufferBytes> buf{};
  udp::endpoint from;
  std::optional<common::Result<std::string>> outcome;

  explicit queryRun(asio::io_context& c) : ctx(c), socket(c), deadline(c) {}

  void sendTo(const std::vector<udp::endpoint>& to) {
    boost::system::error_code ec;
    for (const auto& ep : to) socket.send_to(asio::buffer(query), ep, 0, ec);  // errors ignored
  }

  void finish(common::Result<std::string> r) {
    if (outcome) return;
    outcome = std::move(r);
    boost::system::error_code ec;
    deadline.cancel();
    for (auto& t : repeats) t->cancel();
    socket.close(ec);
  }

  void read() {
    socket.async_receive_from(
        asio::buffer(buf), from, [this](const boost::system::error_code& ec, std::size_t n) {
          if (outcome) return;
          if (ec) {
            finish(common::Fail("pin query read failed: " + ec.message()));
            return;
          }
          const std::string_view text = common::TrimSpace(std::string_view(buf.data(), n));
          if (text.starts_with(wantPrefix)) {
            finish(std::string(text.substr(wantPrefix.size())));
            return;
          }
          read();
        });
  }
};

}  // namespace

common::Result<std::string> queryLocalUDPPinFrom(
    const CancelToken& cancel, std::string_view room, int port,
    std::optional<sysplatform::netif::IPv4Addr> candidate) {
  auto ctx = std::make_shared<asio::io_context>();
  queryRun q(*ctx);
  boost::system::error_code ec;
  q.socket.open(udp::v4(), ec);
  if (!ec) q.socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) q.socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return common::Fail("pin query socket: " + ec.message());

  q.query = std::string(kPinQueryPrefix) + std::string(room);
  q.wantPrefix = std::string(kPinReplyPrefix) + std::string(room) + ":";
  q.targets.push_back(endpointOf({127, 0, 0, 1}, port));
  q.targets.push_back(endpointOf({255, 255, 255, 255}, port));
  if (candidate) {
    const auto& c = candidate->octets;
    // The /24 broadcast whatever the real netmask: the sweep below assumes a /24 as well.
    q.targets.push_back(endpointOf({c[0], c[1], c[2], 255}, port));
    if (sysplatform::netif::isPrivateLANIPv4(*candidate)) {
      for (int last = 1; last <= 254; ++last) {
        if (last == c[3]) continue;
        q.sweep.push_back(endpointOf({c[0], c[1], c[2], static_cast<std::uint8_t>(last)}, port));
      }
    }
  }

  q.sendTo(q.targets);
  const auto start = steady::now();
  q.deadline.expires_at(start + kPinQueryWait);
  q.deadline.async_wait([&q](const boost::system::error_code& e) {
    if (!e) q.finish(common::Fail(common::Error::DeadlineExceeded("no reply to the PIN query")));
  });
  for (const auto after : kPinQueryRepeats) {
    auto t = std::make_unique<asio::steady_timer>(*ctx, start + after);
    t->async_wait([&q](const boost::system::error_code& e) {
      if (e || q.outcome) return;
      q.sendTo(q.targets);
      q.sendTo(q.sweep);
    });
    q.repeats.push_back(std::move(t));
  }
  q.read();

  // The hook may run on any thread, possibly after this function has returned: it only posts
  // into a context it keeps alive, and the guard removes it before `q` goes away.
  {
    CancelHookGuard hook(cancel, [ctx, &q] {
      asio::post(*ctx,
                 [&q] { q.finish(common::Fail(common::Error::Cancelled("PIN query cancelled"))); });
    });
    ctx->run();
  }
  return q.outcome ? std::move(*q.outcome) : common::Fail("PIN query ended without an answer");
}

common::Result<std::string> queryLocalUDPPin(const CancelToken& cancel, std::string_view room,
                                             int port) {
  std::optional<sysplatform::netif::IPv4Addr> candidate;
  if (auto c = sysplatform::netif::PreferredLANIPv4()) candidate = c->IP;
  return queryLocalUDPPinFrom(cancel, room, port, candidate);
}

common::Result<ParsedInvitation> ResolveConnectionCode(const CancelToken& cancel,
                                                       std::string_view input, int udpPort) {
  const std::string_view text = common::TrimSpace(input);
  if (text.starts_with(kConnectionCodePrefix)) {
    return ParseInvitation(text);
  }
  const NormalizedPIN pin = NormalizeSixDigits(text);
  if (!pin.Valid) return common::Fail("invalid connection code");
  auto rk = DerivePairRoomAndKey(pin.Text);
  if (!rk) return std::unexpected(rk.error());
  auto payload = queryLocalUDPPin(cancel, rk->Room, udpPort > 0 ? udpPort : kDefaultPinPairPort);
  // Silence, a time-out and a cancellation all mean the same to the user.
  if (!payload) return common::Fail(payload.error().WrapAs("invalid or expired connection code"));
  return DecryptPairInvitation(pin.Text, *payload);
}

}  // namespace kestrava::quicktransfer
