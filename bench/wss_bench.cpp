// Throughput ceiling of the WebSocket-over-TLS transport on loopback: 1 MiB binary messages, one
// way, raw and under the data channel's 8 MiB window with a small ACK every 2 MiB, compared
// with plain TCP on loopback measured in the same run.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quicktransfer/tls_identity.hpp"
#include "quicktransfer/wss.hpp"

namespace qt = kestrava::quicktransfer;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMessage = 1024 * 1024;
constexpr std::int64_t kAckStep = 2 * 1024 * 1024;
constexpr std::int64_t kWindow = 8 * 1024 * 1024;

kestrava::common::TimePoint In(std::chrono::seconds d) { return std::chrono::system_clock::now() + d; }

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Plain TCP over loopback with the same message size: the reference.
double TcpMBps(std::int64_t total) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("tcp reference");
    std::exit(1);
  }
  auto sink = std::async(std::launch::async, [listener, total] {
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(kMessage);
    std::int64_t got = 0;
    while (got < total) {
      const auto n = ::read(c, buf.data(), buf.size());
      if (n <= 0) break;
      got += n;
    }
    ::close(c);
    return got;
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("tcp reference connect");
    std::exit(1);
  }
  std::vector<char> buf(kMessage, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t sent = 0; sent < total;) {
    const auto n = ::write(s, buf.data(), buf.size());
    if (n <= 0) break;
    sent += n;
  }
  sink.get();
  const double secs = Seconds(std::chrono::steady_clock::now() - start);
  ::close(s);
  ::close(listener);
  return static_cast<double>(total) / secs / 1e6;
}

// The receiving side: reads every message into one reused buffer and, when `acks` is set,
// answers every 2 MiB (and at the end) with an 8-byte offset.
void Sink(qt::WsConn conn, std::int64_t total, bool acks) {
  conn.SetReadLimit(kMessage + 64);
  qt::WsMessage msg;
  std::int64_t got = 0;
  std::int64_t lastAck = 0;
  while (got < total) {
    if (!conn.ReadInto(msg, In(30s))) return;
    got += static_cast<std::int64_t>(msg.data.size());
    if (acks && (got - lastAck >= kAckStep || got == total)) {
      std::uint8_t ack[8];
      std::memcpy(ack, &got, sizeof got);
      if (!conn.Write(true, ack, In(30s))) return;
      lastAck = got;
    }
  }
  if (!acks) (void)conn.WriteText("done", In(30s));
  (void)conn.Read(In(30s));
}

double WssMBps(const qt::PinnedTLSConfig& pin, std::uint16_t port, std::int64_t total, bool window) {
  auto dialed = qt::DialWss("127.0.0.1", port, window ? "/acked" : "/raw", pin, In(10s));
  if (!dialed) {
    fmt::print(stderr, "dial: {}\n", dialed.error().Text());
    std::exit(1);
  }
  qt::WsConn conn = *dialed;
  std::vector<std::uint8_t> payload(kMessage, 0x5A);
  std::atomic<std::int64_t> acked{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::condition_variable cv;

  const auto start = std::chrono::steady_clock::now();
  std::future<void> reader;
  if (window) {
    // Acknowledgements are read on their own thread while the data is written.
    reader = std::async(std::launch::async, [&] {
      qt::WsMessage msg;
      while (acked.load() < total) {
        if (!conn.ReadInto(msg, In(30s)) || msg.data.size() != 8) {
          failed = true;
          cv.notify_all();
          return;
        }
        std::int64_t off = 0;
        std::memcpy(&off, msg.data.data(), sizeof off);
        acked = off;
        cv.notify_all();
      }
    });
  }
  for (std::int64_t sent = 0; sent < total; sent += kMessage) {
    if (window) {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return failed.load() || sent - acked.load() < kWindow; });
      if (failed) break;
    }
    if (auto st = conn.Write(true, payload, In(30s)); !st) {
      fmt::print(stderr, "write: {}\n", st.error().Text());
      std::exit(1);
    }
  }
  if (window) {
    reader.get();
  } else {
    auto done = conn.Read(In(30s));
    if (!done) {
      fmt::print(stderr, "read: {}\n", done.error().Text());
      std::exit(1);
    }
  }
  const double secs = Seconds(std::chrono::steady_clock::now() - start);
  (void)conn.Close(1000, "done", In(5s));
  if (failed) {
    fmt::print(stderr, "acknowledgements failed\n");
    std::exit(1);
  }
  return static_cast<double>(total) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const std::int64_t total = mib * static_cast<std::int64_t>(kMessage);

  auto identity = qt::LoadOrCreateTLSIdentity("");
  if (!identity) {
    fmt::print(stderr, "identity: {}\n", identity.error().Text());
    return 1;
  }
  qt::WssServerOptions options;
  options.listenAddress = "127.0.0.1:0";
  options.tls = (*identity)->ServerTLSConfig();
  options.paths = {"/raw", "/acked"};
  options.handler = [total](const std::string& path, qt::WsConn conn) {
    Sink(std::move(conn), total, path == "/acked");
  };
  auto server = qt::WssServer::Start(std::move(options));
  if (!server) {
    fmt::print(stderr, "server: {}\n", server.error().Text());
    return 1;
  }
  auto pin = qt::PinnedClientTLSConfig((*identity)->CertSHA256Hex());
  if (!pin) {
    fmt::print(stderr, "pin: {}\n", pin.error().Text());
    return 1;
  }

  const double tcp = TcpMBps(total);
  const double raw = WssMBps(*pin, (*server)->Port(), total, false);
  const double acked = WssMBps(*pin, (*server)->Port(), total, true);
  fmt::print("wss bench, {} MiB of 1 MiB binary messages over loopback\n", mib);
  fmt::print("  plain TCP (reference)         {:8.0f} MB/s\n", tcp);
  fmt::print("  WebSocket/TLS 1.3, one way    {:8.0f} MB/s  ({:.2f} of TCP)\n", raw, raw / tcp);
  fmt::print("  ... with 8 MiB window, ACKs   {:8.0f} MB/s  ({:.2f} of TCP)\n", acked, acked / tcp);
  (*server)->Close();
  return 0;
}
