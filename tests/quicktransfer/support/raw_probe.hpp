// A TCP client from a chosen loopback source address that does only part of what a sender does
// (nothing at all, or the TLS handshake and a few header bytes) and tells when the server ended it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrava::quicktransfer::testsender {

class RawProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects from `source` (127.0.0.x: each is a distinct address on loopback) to 127.0.0.1.
  RawProbe(const std::string& source, std::uint16_t port) {
    namespace net = boost::asio;
    tls_.set_verify_mode(net::ssl::verify_none);
    boost::system::error_code ec;
    auto& sock = stream_.next_layer();
    sock.open(net::ip::tcp::v4(), ec);
    if (!ec) sock.bind({net::ip::make_address(source), 0}, ec);
    if (ec) return;
    bool ok = false;
    sock.async_connect({net::ip::make_address("127.0.0.1"), port},
                       [&](boost::system::error_code e) { ok = !e; });
    connected_ = run(std::chrono::seconds(5)) && ok;
    startedAt_ = Clock::now();
  }

  bool Connected() const { return connected_; }
  Clock::time_point StartedAt() const { return startedAt_; }

  // The TLS client handshake, without checking the certificate.
  bool Handshake() {
    bool ok = false;
    stream_.async_handshake(boost::asio::ssl::stream_base::client,
                            [&](boost::system::error_code e) { ok = !e; });
    tls_up_ = run(std::chrono::seconds(5)) && ok;
    return tls_up_;
  }

  // Waits up to `wait` for the server to end the connection, meanwhile writing `dribble` one
  // byte per `every` (over TLS once the handshake is done). Returns when it ended, or none (and
  // the connection stays open).
  std::optional<Clock::time_point> WaitClosed(std::chrono::milliseconds wait,
                                              std::string dribble = {},
                                              std::chrono::milliseconds every = {}) {
    dribble_ = std::move(dribble);
    every_ = every;
    ended_.reset();
    startRead();
    if (!dribble_.empty()) scheduleDribble();
    if (!run(wait, /*close=*/false)) {
      ended_.reset();  // the cancelled read is not the server's doing
      return std::nullopt;
    }
    return ended_;
  }

 private:
  void startRead() {
    auto handler = [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        ended_ = Clock::now();
        timer_.cancel();
        return;
      }
      startRead();
    };
    if (tls_up_) {
      stream_.async_read_some(boost::asio::buffer(sink_), handler);
    } else {
      stream_.next_layer().async_read_some(boost::asio::buffer(sink_), handler);
    }
  }

  void scheduleDribble() {
    timer_.expires_after(every_);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec || ended_ || sent_ >= dribble_.size()) return;
      auto done = [this](boost::system::error_code e, std::size_t) {
        if (!e) scheduleDribble();
      };
      const auto byte = boost::asio::buffer(dribble_.data() + sent_++, 1);
      if (tls_up_) {
        boost::asio::async_write(stream_, byte, done);
      } else {
        boost::asio::async_write(stream_.next_layer(), byte, done);
      }
    });
  }

  // Runs the queued work for up to `wait`; false when it did not end, and then the work is
  // cancelled (the connection kept open for a later wait) or, with `close`, the socket closed.
  bool run(std::chrono::milliseconds wait, bool close = true) {
    ioc_.restart();
    ioc_.run_for(wait);
    if (ioc_.stopped()) return true;
    boost::system::error_code ignored;
    if (close) {
      stream_.next_layer().close(ignored);
    } else {
      stream_.next_layer().cancel(ignored);
    }
    timer_.cancel();
    ioc_.restart();
    ioc_.run();
    return false;
  }

  boost::asio::io_context ioc_{1};
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_{ioc_, tls_};
  boost::asio::steady_timer timer_{ioc_};
  std::array<char, 4096> sink_{};
  std::string dribble_;
  std::chrono::milliseconds every_{};
  std::size_t sent_ = 0;
  bool connected_ = false;
  bool tls_up_ = false;
  std::optional<Clock::time_point> ended_;
  Clock::time_point startedAt_ = Clock::now();
};

}  // namespace kestrava::quicktransfer::testsender
