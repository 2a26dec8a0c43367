// WebSocket over TLS for the receiver's endpoints and the sender's connections: a blocking,
// thread-safe façade with deadlines over one asynchronous stream per connection.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/byte_buffer.hpp"
#include "quicktransfer/transport/pinned_tls.hpp"

namespace kestrava::quicktransfer {

// One received WebSocket message. Reading into one hands over the storage the message was read
// into, and takes the storage `data` held for the next read.
struct WsMessage {
  bool binary = false;
  common::ByteBuffer data;

  std::string_view Text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

// The close frame a peer sent: its status code (1005 when the frame carried none) and reason.
struct WsCloseInfo {
  std::uint16_t code = 0;
  std::string reason;
};

// Read limit of a connection until SetReadLimit says otherwise.
inline constexpr std::size_t kWsDefaultReadLimit = 1'048'576;

// A handle to one WebSocket over TLS. Copies share the connection; every call may be made from
// any thread. One read and any number of writers may be in flight at once: writes (and Close)
// queue behind each other inside the connection, so a second writer never touches the TLS
// stream concurrently with the first.
//
// Deadlines are wall-clock instants (system_clock). A Read that times out leaves the connection
// usable; a Write or Close that times out aborts it, because a half-written frame cannot be
// taken back.
class WsConn {
 public:
  // An empty handle: every call fails with "websocket connection not open".
  WsConn() = default;

  // The next message. Messages are read ahead into a small bounded inbox, so a peer cannot make
  // the connection hold more than a few messages of at most the read limit each.
  common::Result<WsMessage> Read(common::TimePoint deadline);
  // As Read, reusing `out`'s storage: the hot path of the data channel.
  common::Status ReadInto(WsMessage& out, common::TimePoint deadline);

  common::Status Write(bool binary, std::span<const std::uint8_t> data,
                       common::TimePoint deadline);
  common::Status WriteText(std::string_view text, common::TimePoint deadline);

  // Sends a close frame with exactly this code and reason (the reason is cut to the 123 bytes a
  // close frame can carry), after the writes queued before it, and waits for the peer's answer.
  // Succeeds at once when the peer already closed.
  common::Status Close(std::uint16_t code, std::string_view reason, common::TimePoint deadline);

  // Tears the connection down from any thread: pending and later calls fail at once with a
  // cancellation ("websocket connection aborted"). Idempotent.
  void Abort();

  // The largest message Read accepts; a larger one ends reading ("websocket message exceeds the
  // read limit") and closes the connection with status 1009 and `overLimitReason`. A frame whose
  // header announces more than the limit leaves room for is refused on its header, before its
  // payload is read. Set it before the first Read.
  void SetReadLimit(std::size_t bytes, std::string_view overLimitReason = {});

  // "host:port" of the peer (IPv6 hosts in brackets) and its host part alone.
  std::string RemoteAddress() const;
  std::string RemoteHost() const;
  // Whether the TLS handshake negotiated TLS 1.3.
  bool NegotiatedTLS13() const;
  // The peer's close frame once one arrived.
  std::optional<WsCloseInfo> PeerClose() const;

  bool Valid() const { return impl_ != nullptr; }

  struct Impl;

 private:
  friend struct WsConnAccess;
  explicit WsConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// What an upgrade request looks like to the admission hook.
struct WsUpgradeInfo {
  std::string path;
  std::string remoteAddress;
  bool tls13 = false;
};

// The admission hook's answer: admit, or refuse with an HTTP status and body.
struct WsAdmission {
  bool admitted = true;
  unsigned status = 0;
  std::string body;

  static WsAdmission Admit() { return {}; }
  static WsAdmission Refuse(unsigned status, std::string body) {
    return {false, status, std::move(body)};
  }
};

struct WssServerOptions {
  // "a.b.c.d:port" on IPv4; port 0 lets the system choose.
  std::string listenAddress = "0.0.0.0:0";
  // Server-side TLS settings (TLSIdentity::ServerTLSConfig()).
  std::shared_ptr<SSL_CTX> tls;
  // Counted from the accept: the TLS handshake must end within the first, the request's
  // header must have arrived within the second.
  std::chrono::milliseconds handshakeTimeout{3'000};
  std::chrono::milliseconds headerTimeout{10'000};
  // Paths served as WebSocket endpoints; any other path gets 404.
  std::vector<std::string> paths;
  // Called once per upgrade request on a served path, before the upgrade. Must be quick.
  // When absent, every request is admitted.
  std::function<WsAdmission(const WsUpgradeInfo&)> admit;
  // Runs the connection, on a thread of its own; the connection is torn down when it returns.
  std::function<void(const std::string& path, WsConn conn)> handler;
  // Called once for every admitted request after its handler returned (or after a failed
  // upgrade), so that admission counts can be given back.
  std::function<void(const std::string& path)> release;
  // TCP connections held at once, including those still in the TLS or HTTP phase; each costs
  // two threads, so a flood of idle sockets is turned away here.
  std::size_t maxConnections = 64;
  // TCP connections one source address may hold at once (0: no share), so that a single
  // device cannot take every slot; its further connections are closed as soon as accepted.
  std::size_t maxConnectionsPerAddress = 0;
};

// An HTTPS listener that upgrades requests on its paths to WebSockets.
class WssServer {
 public:
  static common::Result<std::unique_ptr<WssServer>> Start(WssServerOptions options);

  ~WssServer();
  WssServer(const WssServer&) = delete;
  WssServer& operator=(const WssServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Stops accepting, aborts every live connection and waits up to `grace` for their threads to
  // end. Idempotent. A thread still running then is joined when the server is destroyed.
  void Close(std::chrono::milliseconds grace = std::chrono::milliseconds(2'000));

  struct State;

 private:
  explicit WssServer(std::shared_ptr<State> state, std::uint16_t port)
      : state_(std::move(state)), port_(port) {}
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

// The answer of a receiver that refused the WebSocket upgrade.
struct WsHttpRefusal {
  unsigned status = 0;
  std::string body;
};

// Connects to wss://host:port/path with the receiver's certificate pinned, all within
// `deadline` (TCP connect, TLS handshake and upgrade). A failed pin check fails with the
// check's own message. A refused upgrade fails with
// "websocket upgrade refused: HTTP <status>: <body>" and, when `refusal` is given, fills it.
common::Result<WsConn> DialWss(std::string_view host, std::uint16_t port, std::string_view path,
                               const PinnedTLSConfig& tls, common::TimePoint deadline,
                               WsHttpRefusal* refusal = nullptr);

}  // namespace kestrava::quicktransfer
