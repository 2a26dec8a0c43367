// The receiving side of the PIN rendezvous: one UDP socket and one thread that answer room
// queries with the encrypted code registered for the room.
#include "quicktransfer/pairing/pin_responder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "common/strings.hpp"
#include "quicktransfer/pairing/pinpair.hpp"

namespace kestrava::quicktransfer {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct PinPairResponder::io {
  asio::io_context ctx;
  udp::socket socket{ctx};
  udp::endpoint from;
  std::array<char, kPinResponderBufferBytes> buf{};
  boost::system::error_code closeError;
};

namespace {

// Binds 0.0.0.0:port without address reuse, so a port held by another program is seen as taken.
bool bindUDP(udp::socket& s, int port) {
  boost::system::error_code ec;
  if (s.is_open()) s.close(ec);
  s.open(udp::v4(), ec);
  if (ec) return false;
  s.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
  if (ec) {
    s.close(ec);
    return false;
  }
  return true;
}

}  // namespace

PinPairResponder::PinPairResponder(std::shared_ptr<const common::Clock> clock)
    : clock_(clock ? std::move(clock) : common::RealClock()) {}

std::unique_ptr<PinPairResponder> StartPinPairResponder(
    int port, std::shared_ptr<const common::Clock> clock) {
  std::unique_ptr<PinPairResponder> r(new PinPairResponder(std::move(clock)));
  auto io = std::make_unique<PinPairResponder::io>();
  bool bound = port >= 0 && port <= 65535 && bindUDP(io->socket, port);
  if (!bound && port != 0) bound = bindUDP(io->socket, 0);
  if (!bound) return r;  // keeps rooms, never answers

  boost::system::error_code ec;
  const udp::endpoint local = io->socket.local_endpoint(ec);
  r->port_ = ec ? 0 : local.port();
  r->io_ = std::move(io);
  r->armRead();
  r->thread_ = std::thread([raw = r.get()] {
    // Handlers catch nothing that could throw; a stray exception must still not end the process.
    for (;;) {
      try {
        raw->io_->ctx.run();
        return;
      } catch (...) {
      }
    }
  });
  return r;
}

PinPairResponder::~PinPairResponder() { (void)Close(); }

void PinPairResponder::armRead() {
  io_->socket.async_receive_from(asio::buffer(io_->buf), io_->from,
                                 [this](const boost::system::error_code& ec, std::size_t n) {
                                   if (closed_.load()) return;
                                   // Errors such as a reset reported for an earlier reply say
                                   // nothing about the next query.
                                   if (!ec) onDatagram(n);
                                   if (!closed_.load() && io_->socket.is_open()) armRead();
                                 });
}

void PinPairResponder::onDatagram(std::size_t n) {
  const std::string_view text = common::TrimSpace(std::string_view(io_->buf.data(), n));
  if (!text.starts_with(kPinQueryPrefix)) return;
  const std::string room = common::ToLowerASCII(text.substr(kPinQueryPrefix.size()));
  if (room.size() != kPinRoomHexLength) return;
  const auto payload = lookup(room);
  if (!payload) return;
  std::string reply;
  reply.reserve(kPinReplyPrefix.size() + room.size() + 1 + payload->size());
  reply.append(kPinReplyPrefix).append(room).append(":").append(*payload);
  boost::system::error_code ec;
  io_->socket.send_to(asio::buffer(reply), io_->from, 0,
                      ec);  // a lost reply is the asker's time-out
}

std::optional<std::string> PinPairResponder::lookup(std::string_view room) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return std::nullopt;
  if (it->second.expiresAt < clock_->Now()) {
    rooms_.erase(it);
    return std::nullopt;
  }
  return it->second.payload;
}

void PinPairResponder::Register(std::string_view room, std::string_view payload) {
  const common::TimePoint now = clock_->Now();
  std::lock_guard lock(mu_);
  std::erase_if(rooms_, [&](const auto& kv) { return kv.second.expiresAt < now; });
  rooms_.insert_or_assign(std::string(room),
                          roomEntry{std::string(payload), now + kPinRoomLifetime});
}

std::size_t PinPairResponder::RoomCount() const {
  std::lock_guard lock(mu_);
  return rooms_.size();
}

common::Status PinPairResponder::Close() {
  std::lock_guard lock(closeMu_);
  if (closed_.exchange(true)) return common::Ok();
  if (!io_) return common::Ok();
  // The socket belongs to the loop's thread; close it there, then let the loop run dry.
  asio::post(io_->ctx, [this] {
    boost::system::error_code ec;
    io_->socket.close(ec);
    io_->closeError = ec;
  });
  if (thread_.joinable()) thread_.join();
  if (io_->closeError) return common::Fail(io_->closeError.message());
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
