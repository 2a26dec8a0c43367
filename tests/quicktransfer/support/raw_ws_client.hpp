// A WebSocket client over TLS that writes frames byte by byte, for tests that must send what a
// well-behaved stream never would (a header announcing more payload than is ever sent).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::quicktransfer::testsender {

// The close frame a server sent.
struct RawClose {
  std::uint16_t code = 0;
  std::string reason;
};

class RawWsClient {
 public:
  // Connects to wss://127.0.0.1:port/path without checking the certificate and upgrades.
  explicit RawWsClient(std::uint16_t port, const std::string& path = "/ws") {
    tls_.set_verify_mode(boost::asio::ssl::verify_none);
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    bool ok = false;
    stream_.next_layer().async_connect(ep, [&](boost::system::error_code ec) { ok = !ec; });
    if (!run() || !ok) return;
    ok = false;
    stream_.async_handshake(boost::asio::ssl::stream_base::client,
                            [&](boost::system::error_code ec) { ok = !ec; });
    if (!run() || !ok) return;
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(request)) return;
    ok = false;
    boost::asio::async_read_until(stream_, in_, "\r\n\r\n",
                                  [&](boost::system::error_code ec, std::size_t) { ok = !ec; });
    if (!run() || !ok) return;
    std::string head(boost::asio::buffers_begin(in_.data()), boost::asio::buffers_end(in_.data()));
    const auto end = head.find("\r\n\r\n");
    upgraded_ = head.rfind("HTTP/1.1 101", 0) == 0;
    in_.consume(end + 4);
  }

  bool Upgraded() const { return upgraded_; }

  // Writes a masked frame: `opcode` (with the final bit when `fin`), a header announcing
  // `announced` payload bytes, then the first `sent` bytes of that payload.
  bool WriteFrame(std::uint8_t opcode, bool fin, std::uint64_t announced, std::size_t sent) {
    static constexpr char kMask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
    // The shortest length encoding, as the protocol demands.
    if (announced < 126) {
      frame.push_back(static_cast<char>(0x80 | announced));
    } else {
      const bool wide = announced > 0xFFFF;
      frame.push_back(static_cast<char>(0x80 | (wide ? 127 : 126)));
      for (int shift = wide ? 56 : 8; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((announced >> shift) & 0xFF));
      }
    }
    frame.append(kMask, 4);
    // The payload is all zero bytes, so masked it is the mask itself.
    for (std::size_t i = 0; i < sent; ++i) frame.push_back(kMask[i % 4]);
    return writeAll(frame);
  }

  // The next frame from the server: its opcode and payload; none when the connection ended or
  // nothing came within `wait`.
  std::optional<std::pair<std::uint8_t, std::string>> ReadFrame(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::uint8_t> head;
    if (!readExactly(2, head, deadline)) return std::nullopt;
    const std::uint8_t opcode = head[0] & 0x0F;
    std::uint64_t len = head[1] & 0x7F;
    if (len >= 126) {
      std::vector<std::uint8_t> ext;
      if (!readExactly(len == 126 ? 2 : 8, ext, deadline)) return std::nullopt;
      len = 0;
      for (auto b : ext) len = (len << 8) | b;
    }
    std::vector<std::uint8_t> payload;
    if (!readExactly(static_cast<std::size_t>(len), payload, deadline)) return std::nullopt;
    return std::make_pair(opcode, std::string(payload.begin(), payload.end()));
  }

  // The server's close frame, skipping data frames before it.
  std::optional<RawClose> ReadClose(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto frame = ReadFrame(left);
      if (!frame) return std::nullopt;
      if (frame->first != 0x8) continue;
      RawClose close;
      const std::string& p = frame->second;
      if (p.size() >= 2) {
        close.code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                                static_cast<std::uint8_t>(p[1]));
        close.reason = p.substr(2);
      }
      return close;
    }
  }

 private:
  bool run(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    ioc_.restart();
    ioc_.run_for(wait);
    if (!ioc_.stopped()) {
      boost::system::error_code ignored;
      stream_.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run();
      return false;
    }
    return true;
  }

  bool writeAll(const std::string& bytes) {
    bool ok = false;
    boost::asio::async_write(stream_, boost::asio::buffer(bytes),
                             [&](boost::system::error_code ec, std::size_t) { ok = !ec; });
    return run() && ok;
  }

  bool readExactly(std::size_t n, std::vector<std::uint8_t>& out,
                   std::chrono::steady_clock::time_point deadline) {
    out.clear();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    bool ok = in_.size() >= n;
    if (!ok) {
      boost::asio::async_read(stream_, in_, boost::asio::transfer_at_least(n - in_.size()),
                              [&](boost::system::error_code ec, std::size_t) { ok = !ec; });
      if (!run(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)) || !ok) {
        return false;
      }
    }
    const auto* data = static_cast<const std::uint8_t*>(in_.data().data());
    out.assign(data, data + n);
    in_.consume(n);
    return true;
  }

  boost::asio::io_context ioc_{1};
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_{ioc_, tls_};
  boost::asio::streambuf in_;
  bool upgraded_ = false;
};

}  // namespace kestrava::quicktransfer::testsender
