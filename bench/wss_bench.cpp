// Throughput ceiling of the WebSocket-over-TLS transport on loopback with 1 MiB binary messages:
// one way, and under the data channel's 8 MiB window with an 8-byte ACK every 2 MiB, each also
// given as a fraction ("of_tcp") of plain TCP on loopback measured in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace {

namespace qt = kestrava::quicktransfer;
using namespace std::chrono_literals;

constexpr std::size_t kMessage = 1024 * 1024;
constexpr std::int64_t kPerIteration = 128 * 1024 * 1024;
constexpr std::int64_t kAckStep = 2 * 1024 * 1024;
constexpr std::int64_t kWindow = 8 * 1024 * 1024;

kestrava::common::TimePoint In(std::chrono::seconds d) {
  return std::chrono::system_clock::now() + d;
}

// Plain TCP over loopback in 1 MiB writes: the reference, in bytes per second.
double tcpBytesPerSecond() {
  static const double measured = [] {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return 0.0;
    }
    const std::int64_t total = 4 * kPerIteration;
    auto sink = std::async(std::launch::async, [listener, total] {
      const int c = ::accept(listener, nullptr, nullptr);
      std::vector<char> buf(kMessage);
      for (std::int64_t got = 0; got < total;) {
        const auto n = ::read(c, buf.data(), buf.size());
        if (n <= 0) break;
        got += n;
      }
      ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Wakes the sink's accept, so its future does not wait forever on destruction.
      ::shutdown(listener, SHUT_RDWR);
      sink.get();
      ::close(s);
      ::close(listener);
      return 0.0;
    }
    std::vector<char> buf(kMessage, 'x');
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sent = 0;
    while (sent < total) {
      const auto n = ::write(s, buf.data(), buf.size());
      if (n <= 0) break;
      sent += n;
    }
    // End of stream for the sink, which would otherwise wait for bytes a failed write never sent.
    ::shutdown(s, SHUT_WR);
    sink.get();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(s);
    ::close(listener);
    return sent == total ? static_cast<double>(total) / secs : 0.0;
  }();
  return measured;
}

// The receiving side, on the server's connection thread: every message is read into one
// reused buffer. "/acked" answers every 2 MiB with the offset; "/raw" says "done" at the end of
// each iteration's bytes.
void sink(const std::string& path, qt::WsConn conn) {
  conn.SetReadLimit(kMessage + 64);
  const bool acks = path == "/acked";
  qt::WsMessage msg;
  std::int64_t got = 0;
  std::int64_t lastAck = 0;
  for (;;) {
    if (!conn.ReadInto(msg, In(60s))) return;
    got += static_cast<std::int64_t>(msg.data.size());
    if (acks && got - lastAck >= kAckStep) {
      std::uint8_t ack[8];
      std::memcpy(ack, &got, sizeof got);
      if (!conn.Write(true, ack, In(60s))) return;
      lastAck = got;
    }
    if (!acks && got % kPerIteration == 0 && !conn.WriteText("done", In(60s))) return;
  }
}

struct Loopback {
  std::shared_ptr<const qt::TLSIdentity> identity;
  std::unique_ptr<qt::WssServer> server;
  std::optional<qt::PinnedTLSConfig> pin;
  std::string error;

  Loopback() {
    auto id = qt::LoadOrCreateTLSIdentity("");
    if (!id) {
      error = id.error().Text();
      return;
    }
    identity = *id;
    qt::WssServerOptions options;
    options.listenAddress = "127.0.0.1:0";
    options.tls = identity->ServerTLSConfig();
    options.paths = {"/raw", "/acked"};
    options.handler = sink;
    auto started = qt::WssServer::Start(std::move(options));
    if (!started) {
      error = started.error().Text();
      return;
    }
    server = std::move(*started);
    auto p = qt::PinnedClientTLSConfig(identity->CertSHA256Hex());
    if (!p) {
      error = p.error().Text();
      return;
    }
    pin = *p;
  }

  kestrava::common::Result<qt::WsConn> Dial(const std::string& path) {
    return qt::DialWss("127.0.0.1", server->Port(), path, *pin, In(10s));
  }
};

Loopback& loopback() {
  static Loopback lb;
  return lb;
}

// Bytes per second, and the same as a fraction of plain TCP: the time TCP would have needed
// for these bytes, as a rate over the time taken.
void reportAgainstTcp(benchmark::State& state) {
  const auto bytes = static_cast<double>(state.iterations() * kPerIteration);
  state.SetBytesProcessed(state.iterations() * kPerIteration);
  // Without a TCP figure there is nothing to compare with.
  if (const double tcp = tcpBytesPerSecond(); tcp > 0) {
    state.counters["of_tcp"] = benchmark::Counter(bytes / tcp, benchmark::Counter::kIsRate);
  }
}

void BM_TcpLoopback(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tcpBytesPerSecond());
  state.counters["MB_per_s"] = tcpBytesPerSecond() / 1e6;
}
BENCHMARK(BM_TcpLoopback)->Iterations(1);

void BM_WssOneWay(benchmark::State& state) {
  auto& lb = loopback();
  if (!lb.error.empty()) return state.SkipWithError(lb.error.c_str());
  auto conn = lb.Dial("/raw");
  if (!conn) return state.SkipWithError(conn.error().Text().c_str());
  const std::vector<std::uint8_t> payload(kMessage, 0x5A);
  qt::WsMessage done;
  for (auto _ : state) {
    for (std::int64_t sent = 0; sent < kPerIteration; sent += kMessage) {
      if (auto st = conn->Write(true, payload, In(60s)); !st) {
        return state.SkipWithError(st.error().Text().c_str());
      }
    }
    if (auto st = conn->ReadInto(done, In(60s)); !st) {
      return state.SkipWithError(st.error().Text().c_str());
    }
  }
  reportAgainstTcp(state);
  (void)conn->Close(1000, "done", In(5s));
}
BENCHMARK(BM_WssOneWay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The sender's shape: writes bounded by the 8 MiB window, ACKs read on another thread.
void BM_WssWindowedAcks(benchmark::State& state) {
  auto& lb = loopback();
  if (!lb.error.empty()) return state.SkipWithError(lb.error.c_str());
  auto dialed = lb.Dial("/acked");
  if (!dialed) return state.SkipWithError(dialed.error().Text().c_str());
  qt::WsConn conn = *dialed;
  conn.SetReadLimit(64);

  std::mutex mu;
  std::condition_variable cv;
  std::int64_t acked = 0;
  bool failed = false;
  std::thread reader([&] {
    qt::WsMessage msg;
    for (;;) {
      const bool ok = conn.ReadInto(msg, In(60s)).has_value() && msg.data.size() == 8;
      std::lock_guard lk(mu);
      if (!ok) {
        failed = true;
        cv.notify_all();
        return;
      }
      std::memcpy(&acked, msg.data.data(), sizeof acked);
      cv.notify_all();
    }
  });

  const std::vector<std::uint8_t> payload(kMessage, 0x5A);
  std::int64_t sent = 0;
  for (auto _ : state) {
    const std::int64_t target = sent + kPerIteration;
    for (; sent < target; sent += kMessage) {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return failed || sent - acked < kWindow; });
      if (failed) break;
      lk.unlock();
      if (!conn.Write(true, payload, In(60s))) break;
    }
    std::unique_lock lk(mu);
    cv.wait_for(lk, 60s, [&] { return failed || acked >= target; });
    if (failed || acked < target) {
      state.SkipWithError("acknowledgements stopped");
      break;
    }
  }
  reportAgainstTcp(state);
  conn.Abort();
  reader.join();
}
BENCHMARK(BM_WssWindowedAcks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
