// The one translation unit that instantiates the WebSocket and TLS stream templates: each
// connection runs its own io_context on its own thread, and wss.hpp's blocking calls wait on it.
#include "quicktransfer/transport/wss.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/host_port.hpp"
#include "common/thread_group.hpp"
#include "quicktransfer/transport/batched_socket.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

// A concrete executor instead of the type-erased default keeps every handler dispatch direct.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using TlsStream = ssl::stream<BatchedSocket<Socket>>;
using WsStream = websocket::stream<TlsStream>;
using Resolver = net::ip::basic_resolver<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Request = http::request<http::empty_body>;

// Messages read ahead of the consumer; with the one being read, at most three read limits of
// memory per connection.
constexpr std::size_t kInboxMessages = 2;
// Client frames are masked through this buffer; 256 KiB (with whole-message frames) roughly
// doubles binary throughput over the defaults.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// One socket read or write under the TLS layer carries up to this many bytes: about sixteen
// records, where the TLS stream alone would make a system call for each.
constexpr std::size_t kSocketBatchBytes = 256 * 1024;
constexpr std::uint32_t kRequestHeaderLimit = 16 * 1024;
constexpr auto kShutdownWait = std::chrono::seconds(2);
constexpr std::size_t kMaxCloseReason = 123;
constexpr const char* kProductToken = "Kestrava-Quick-Transfer";
constexpr const char* kAbortedText = "websocket connection aborted";
constexpr const char* kClosedText = "websocket connection closed";
constexpr const char* kDialTimeoutText = "websocket dial timed out";

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  return common::FormatHostPort(addr.to_string(), ep.port());
}

std::string hostText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  return addr.to_string();
}

// Codes a close frame may carry (RFC 6455 section 7.4).
bool sendableCloseCode(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

// Cuts a reason to what a close frame holds without splitting a UTF-8 sequence.
std::string_view closeReasonPrefix(std::string_view reason) {
  if (reason.size() <= kMaxCloseReason) return reason;
  std::size_t n = kMaxCloseReason;
  while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
  return reason.substr(0, n);
}

std::string_view trimTrailingSpace(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

struct WriteOp {
  enum class Kind { kData, kClose };
  Kind kind = Kind::kData;
  bool binary = false;
  net::const_buffer data;
  std::uint16_t code = 0;
  std::string reason;
  bool done = false;  // guarded by the connection's mutex
  error_code ec;
};

struct Pending {
  bool done = false;  // guarded by the connection's mutex
  error_code ec;
};

// The dynamic buffer that Beast reads a message into: the message's own storage, which the reader
// then takes as it is (no copy out of a read buffer, no zeroing of the room a read fills).
class MessageBuffer {
 public:
  using const_buffers_type = net::const_buffer;
  using mutable_buffers_type = net::mutable_buffer;

  std::size_t size() const { return bytes_.size(); }
  std::size_t max_size() const { return std::numeric_limits<std::size_t>::max() / 2; }
  std::size_t capacity() const { return bytes_.capacity(); }
  const_buffers_type data() const { return {bytes_.data(), bytes_.size()}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - bytes_.size()) throw std::length_error("message buffer overflow");
    const std::size_t need = bytes_.size() + n;
    if (need > bytes_.capacity()) bytes_.reserve(std::max(need, bytes_.capacity() * 2));
    prepared_ = n;
    return {bytes_.data() + bytes_.size(), n};
  }
  void commit(std::size_t n) {
    bytes_.resize(bytes_.size() + std::min(n, prepared_));
    prepared_ = 0;
  }
  void consume(std::size_t n) {
    n = std::min(n, bytes_.size());
    std::memmove(bytes_.data(), bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(bytes_.size() - n);
  }

  // The finished message; `reuse` (emptied) reads the next one.
  common::ByteBuffer take(common::ByteBuffer reuse) {
    reuse.clear();
    prepared_ = 0;
    return std::exchange(bytes_, std::move(reuse));
  }

 private:
  common::ByteBuffer bytes_;
  std::size_t prepared_ = 0;
};

struct InboxSlot {
  bool binary = false;
  common::ByteBuffer bytes;
};

}  // namespace

struct WsConn::Impl {
  enum class Role { kServer, kClient };

  Impl(Role role, SSL* ssl) : role_(role) {
    ws_.emplace(BatchedSocket<Socket>(Socket(ioc_.get_executor()), kSocketBatchBytes,
                                      kSocketBatchBytes),
                ssl);
    ws_->read_message_max(0);  // the limit is enforced in onRead and refuseAnnouncedOverLimit
    batched().OnReadWait([this] { refuseAnnouncedOverLimit(); });
    ws_->auto_fragment(false);
    ws_->write_buffer_bytes(kWriteBufferBytes);
    if (role == Role::kServer) {
      ws_->set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set(http::field::server, kProductToken); }));
    } else {
      ws_->set_option(websocket::stream_base::decorator(
          [](websocket::request_type& req) { req.set(http::field::user_agent, kProductToken); }));
    }
  }

  ~Impl() {
    if (thread_.joinable()) {
      net::post(ioc_, [this] { tearDown(); });
      work_.reset();
      thread_.join();
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Starts the connection's thread; the socket must be set up before.
  void start() {
    work_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] {
      error_code ignored;
      ioc_.run(ignored);
    });
  }

  Socket& socket() { return beast::get_lowest_layer(*ws_); }
  BatchedSocket<Socket>& batched() { return ws_->next_layer().next_layer(); }
  SSL* nativeSSL() { return ws_->next_layer().native_handle(); }

  void noteEndpoints() {
    error_code ec;
    const auto remote = socket().remote_endpoint(ec);
    socket().set_option(tcp::no_delay(true), ec);
    std::lock_guard lk(mu_);
    if (!ec) {
      remoteAddress_ = endpointText(remote);
      remoteHost_ = hostText(remote);
    }
  }

  // ---- waiting ---------------------------------------------------------------------------

  void finish(Pending& p, error_code ec) {
    {
      std::lock_guard lk(mu_);
      p.done = true;
      p.ec = ec;
    }
    cv_.notify_all();
  }

  // Runs `initiate(done)` on the connection's thread and waits for `done` or the deadline. Past
  // the deadline (or after an abort) the connection is torn down and the operation's end is
  // still awaited, since it may reference the caller's memory; the socket's closing ends it
  // promptly.
  template <class Initiate>
  error_code await(Initiate initiate, common::TimePoint deadline, bool* timedOut) {
    auto p = std::make_shared<Pending>();
    net::post(ioc_, [this, p, initiate = std::move(initiate)]() mutable {
      if (torn_) {
        finish(*p, net::error::operation_aborted);
        return;
      }
      initiate([this, p](error_code ec) { finish(*p, ec); });
    });
    std::unique_lock lk(mu_);
    const bool woke = cv_.wait_until(lk, deadline, [&] { return p->done || aborted_; });
    if (!p->done) {
      if (!woke && timedOut != nullptr) *timedOut = true;
      lk.unlock();
      Abort();
      lk.lock();
      cv_.wait(lk, [&] { return p->done; });
    }
    return p->ec;
  }

  // ---- abort -----------------------------------------------------------------------------

  void Abort() {
    {
      std::lock_guard lk(mu_);
      if (aborted_) return;
      aborted_ = true;
    }
    cv_.notify_all();
    net::post(ioc_, [this] { tearDown(); });
  }

  bool aborted() const {
    std::lock_guard lk(mu_);
    return aborted_;
  }

  // Connection thread only.
  void tearDown() {
    if (torn_) return;
    torn_ = true;
    if (resolver_) resolver_->cancel();
    error_code ignored;
    socket().shutdown(net::socket_base::shutdown_both, ignored);
    socket().close(ignored);
    // Writes that never reached the stream end here; the one in flight ends with the socket.
    const std::size_t keep = writing_ ? 1 : 0;
    while (writes_.size() > keep) {
      auto op = writes_.back();
      writes_.pop_back();
      finishWrite(*op, net::error::operation_aborted);
    }
  }

  // ---- reading ---------------------------------------------------------------------------

  // Connection thread only. Messages are read piecewise so that the limit is ours to enforce:
  // the stream's own enforcement lets a teardown error mask why the read failed.
  void startRead() {
    if (reading_ || readEnded_ || torn_) return;
    reading_ = true;
    const std::size_t have = readBuf_.size();
    const std::size_t allowance = readLimit_ >= have ? readLimit_ - have + 1 : 1;
    ws_->async_read_some(readBuf_, allowance, [this](error_code ec, std::size_t) { onRead(ec); });
  }

  void onRead(error_code ec) {
    reading_ = false;
    // Refused on its frame header while it waited for the payload: nothing more is read.
    if (readEnded_) return;
    if (ec) {
      readEnded_ = true;
      streamEnded_ = true;
      recordReadFailure(ec);
      return;
    }
    if (readBuf_.size() > readLimit_ || announcedOverLimit()) {
      refuseOverLimit();
      return;
    }
    if (!ws_->is_message_done()) {
      startRead();
      return;
    }
    bool more = false;
    {
      std::lock_guard lk(mu_);
      common::ByteBuffer next;
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
      inbox_.push_back(InboxSlot{ws_->got_binary(), readBuf_.take(std::move(next))});
      more = inbox_.size() < kInboxMessages;
      if (!more) readerPaused_ = true;
    }
    cv_.notify_all();
    if (more) startRead();
  }

  // Connection thread only, in the middle of a message: whether the frame being read announced
  // more payload than the limit leaves room for. The stream's size hint is the frame's remaining
  // payload whenever that exceeds one byte; at one byte or less the piecewise check after the
  // next read decides, so a message of exactly the limit is never refused.
  bool announcedOverLimit() const {
    // Once a close frame went either way the stream reads only to tear down, and its frame
    // state then no longer describes a message (the size hint asserts on it).
    if (!ws_->is_open() || ws_->is_message_done()) return false;
    const std::size_t remaining = ws_->read_size_hint(1);
    return remaining > 1 && remaining > readLimit_ - std::min(readLimit_, readBuf_.size());
  }

  // Connection thread only, whenever the stream waits on the peer: a frame header announcing more
  // than the limit is refused at once, since a peer that sends only the header would otherwise
  // hold the read until some deadline of the caller's.
  void refuseAnnouncedOverLimit() {
    if (reading_ && !readEnded_ && !torn_ && announcedOverLimit()) refuseOverLimit();
  }

  // Connection thread only: ends reading because a message broke the limit. The close is queued
  // before the reader hears of the failure, so that a handler which returns at once still lets
  // it go out (see finishClose).
  void refuseOverLimit() {
    readEnded_ = true;
    auto op = std::make_shared<WriteOp>();
    op->kind = WriteOp::Kind::kClose;
    op->code = static_cast<std::uint16_t>(websocket::close_code::too_big);
    op->reason = overLimitReason_;
    enqueueWrite(std::move(op));
    {
      std::lock_guard lk(mu_);
      readError_ = common::Error("websocket message exceeds the read limit");
    }
    cv_.notify_all();
  }

  static std::string peerClosedText(const WsCloseInfo& info) {
    if (info.reason.empty()) return fmt::format("websocket closed by peer with status {}", info.code);
    return fmt::format("websocket closed by peer with status {}: {}", info.code, info.reason);
  }

  // Connection thread only: what a failed read means, kept for every later Read.
  void recordReadFailure(error_code ec) {
    std::optional<common::Error> err;
    std::optional<WsCloseInfo> peer;
    const auto& cr = ws_->reason();
    // A close frame that arrived counts even when the TLS teardown after it failed and that
    // failure is what the stream reports.
    if (ec == websocket::error::closed || cr.code != websocket::close_code::none) {
      WsCloseInfo info{cr.code == websocket::close_code::none ? std::uint16_t{1005}
                                                               : static_cast<std::uint16_t>(cr.code),
                       std::string(cr.reason.data(), cr.reason.size())};
      if (closeStarted_) {
        err = common::Error(kClosedText);
      } else {
        err = common::Error(peerClosedText(info));
      }
      peer = std::move(info);
    } else if (torn_) {
      err = common::Error::Cancelled(kAbortedText);
    } else if (closeStarted_) {
      err = common::Error(kClosedText);
    } else {
      err = common::Error(fmt::format("websocket connection lost: {}", ec.message()));
    }
    {
      std::lock_guard lk(mu_);
      readError_ = std::move(err);
      if (peer && !peerClose_) peerClose_ = std::move(peer);
    }
    cv_.notify_all();
  }

  common::Status readInto(WsMessage& out, common::TimePoint deadline) {
    std::unique_lock lk(mu_);
    if (!readerStarted_) {
      readerStarted_ = true;
      net::post(ioc_, [this] { startRead(); });
    }
    if (!cv_.wait_until(lk, deadline,
                        [&] { return aborted_ || !inbox_.empty() || readError_.has_value(); })) {
      return common::Fail(common::Error::DeadlineExceeded("websocket read timed out"));
    }
    if (aborted_) return common::Fail(common::Error::Cancelled(kAbortedText));
    if (inbox_.empty()) return common::Fail(*readError_);
    InboxSlot slot = std::move(inbox_.front());
    inbox_.pop_front();
    lk.unlock();

    // The message's storage goes to the caller as it is; the caller's old storage reads a later
    // message, so buffers circulate instead of being allocated per message.
    out.binary = slot.binary;
    std::swap(out.data, slot.bytes);
    slot.bytes.clear();

    lk.lock();
    spare_.push_back(std::move(slot.bytes));
    const bool resume = readerPaused_;
    readerPaused_ = false;
    lk.unlock();
    if (resume) net::post(ioc_, [this] { startRead(); });
    return common::Ok();
  }

  // ---- writing ---------------------------------------------------------------------------

  void finishWrite(WriteOp& op, error_code ec) {
    {
      std::lock_guard lk(mu_);
      op.done = true;
      op.ec = ec;
    }
    cv_.notify_all();
  }

  // Connection thread only.
  void enqueueWrite(std::shared_ptr<WriteOp> op) {
    if (torn_) {
      finishWrite(*op, net::error::operation_aborted);
      return;
    }
    if (op->kind == WriteOp::Kind::kClose) {
      std::lock_guard lk(mu_);
      if (!pendingClose_) pendingClose_ = op;
    }
    writes_.push_back(std::move(op));
    if (!writing_) pumpWrites();
  }

  // Connection thread only: starts the next queued write; the stream takes one at a time.
  void pumpWrites() {
    while (!writes_.empty() && !writing_) {
      auto op = writes_.front();
      if (closeStarted_ || (streamEnded_ && op->kind == WriteOp::Kind::kClose)) {
        // After our close frame nothing more may be sent; a second close, or a close after the
        // peer's, has nothing left to do.
        writes_.pop_front();
        finishWrite(*op, op->kind == WriteOp::Kind::kClose ? error_code{}
                                                            : error_code(websocket::error::closed));
        continue;
      }
      writing_ = true;
      if (op->kind == WriteOp::Kind::kData) {
        ws_->binary(op->binary);
        ws_->async_write(op->data, [this, op](error_code ec, std::size_t) {
          // The frame counts as written once it left the batch for the socket.
          batched().WhenFlushed([this, op, ec](error_code flushEc) {
            writing_ = false;
            writes_.pop_front();
            finishWrite(*op, ec ? ec : flushEc);
            pumpWrites();
          });
        });
      } else {
        closeStarted_ = true;
        websocket::close_reason cr(static_cast<websocket::close_code>(op->code), op->reason);
        ws_->async_close(cr, [this, op](error_code ec) {
          writing_ = false;
          writes_.pop_front();
          const auto& peer = ws_->reason();
          if (peer.code != websocket::close_code::none) {
            std::lock_guard lk(mu_);
            if (!peerClose_) {
              peerClose_ = WsCloseInfo{static_cast<std::uint16_t>(peer.code),
                                       std::string(peer.reason.data(), peer.reason.size())};
            }
          }
          error_code ignored;
          socket().close(ignored);
          finishWrite(*op, ec);
          pumpWrites();
        });
      }
    }
  }

  common::Error writeFailure(error_code ec) const {
    std::lock_guard lk(mu_);
    if (aborted_) return common::Error::Cancelled(kAbortedText);
    if (peerClose_) return common::Error(peerClosedText(*peerClose_));
    if (ec == websocket::error::closed || ec == net::error::operation_aborted) {
      return common::Error(kClosedText);
    }
    return common::Error(fmt::format("websocket write failed: {}", ec.message()));
  }

  // Queues `op` behind earlier writes and waits for it. Past the deadline the connection is
  // aborted: a frame cut off halfway cannot be resumed.
  common::Status runWrite(const std::shared_ptr<WriteOp>& op, common::TimePoint deadline,
                          const char* timeoutText) {
    {
      std::lock_guard lk(mu_);
      if (aborted_) return common::Fail(common::Error::Cancelled(kAbortedText));
    }
    net::post(ioc_, [this, op] { enqueueWrite(op); });
    std::unique_lock lk(mu_);
    const bool woke = cv_.wait_until(lk, deadline, [&] { return op->done || aborted_; });
    if (!op->done) {
      lk.unlock();
      Abort();
      lk.lock();
      cv_.wait(lk, [&] { return op->done; });
      if (!woke) return common::Fail(common::Error::DeadlineExceeded(timeoutText));
      return common::Fail(common::Error::Cancelled(kAbortedText));
    }
    const error_code ec = op->ec;
    lk.unlock();
    if (!ec) return common::Ok();
    if (op->kind == WriteOp::Kind::kClose) {
      // The closing handshake may end untidily at the TLS layer once both close frames crossed.
      std::lock_guard relock(mu_);
      if (peerClose_ && !aborted_) return common::Ok();
    }
    return common::Fail(writeFailure(ec));
  }

  // Waits, up to `deadline`, for a close frame already queued to finish its handshake, so that
  // tearing the connection down next does not cut it off.
  void finishClose(common::TimePoint deadline) {
    std::unique_lock lk(mu_);
    if (!pendingClose_) return;
    auto op = pendingClose_;
    cv_.wait_until(lk, deadline, [&] { return op->done || aborted_; });
  }

  // ---- server side before the upgrade ----------------------------------------------------

  common::Result<std::string> serverReadRequest(common::TimePoint handshakeDeadline,
                                                common::TimePoint deadline) {
    bool timedOut = false;
    error_code ec = await(
        [this](auto done) {
          ws_->next_layer().async_handshake(ssl::stream_base::server,
                                            [done](error_code e) { done(e); });
        },
        std::min(handshakeDeadline, deadline), &timedOut);
    if (ec) return common::Fail(timedOut ? "tls handshake timed out" : "tls handshake failed");
    {
      std::lock_guard lk(mu_);
      tls13_ = SSL_version(nativeSSL()) == TLS1_3_VERSION;
    }
    parser_.emplace();
    parser_->header_limit(kRequestHeaderLimit);
    ec = await(
        [this](auto done) {
          http::async_read(ws_->next_layer(), httpBuf_, *parser_,
                           [done](error_code e, std::size_t) { done(e); });
        },
        deadline, &timedOut);
    if (ec) return common::Fail(timedOut ? "request header timed out" : "request read failed");
    return std::string(parser_->get().target());
  }

  // Answers with a plain HTTP response, then closes the TLS session politely so that the
  // client reads the whole body before the socket goes.
  void serverRespond(unsigned status, const std::string& body, common::TimePoint deadline) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(status >= 100 && status <= 999 ? status : 500);
    res->set(http::field::server, kProductToken);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->keep_alive(false);
    res->body() = body;
    res->prepare_payload();
    error_code ec = await(
        [this, res](auto done) {
          http::async_write(ws_->next_layer(), *res,
                            [done](error_code e, std::size_t) { done(e); });
        },
        deadline, nullptr);
    if (!ec) {
      await([this](auto done) { ws_->next_layer().async_shutdown([done](error_code e) { done(e); }); },
            std::min(deadline, std::chrono::system_clock::now() + kShutdownWait), nullptr);
    }
    Abort();
  }

  common::Status serverUpgrade(common::TimePoint deadline) {
    bool timedOut = false;
    const error_code ec = await(
        [this](auto done) {
          // The 101 answer must reach the socket even if the handler ends at once.
          ws_->async_accept(parser_->get(), [this, done](error_code e) {
            batched().WhenFlushed([done, e](error_code flushed) { done(e ? e : flushed); });
          });
        },
        deadline, &timedOut);
    httpBuf_ = beast::flat_buffer();
    if (ec) return common::Fail(timedOut ? "websocket upgrade timed out" : "websocket upgrade failed");
    return common::Ok();
  }

  // ---- client side -----------------------------------------------------------------------

  common::Status clientDial(const std::string& host, std::uint16_t port, const std::string& path,
                            const PinnedTLSConfig& tls, common::TimePoint deadline,
                            WsHttpRefusal* refusal) {
    bool timedOut = false;
    const auto timeout = [] { return common::Fail(common::Error::DeadlineExceeded(kDialTimeoutText)); };

    error_code addrEc;
    const auto literal = net::ip::make_address(host, addrEc);
    auto endpoints = std::make_shared<std::vector<tcp::endpoint>>();
    if (!addrEc) {
      endpoints->emplace_back(literal, port);
    } else {
      resolver_.emplace(ioc_.get_executor());
      const error_code ec = await(
          [this, host, port, endpoints](auto done) {
            resolver_->async_resolve(
                host, std::to_string(port),
                [done, endpoints](error_code e, const Resolver::results_type& results) {
                  for (const auto& entry : results) endpoints->push_back(entry.endpoint());
                  done(e);
                });
          },
          deadline, &timedOut);
      if (timedOut) return timeout();
      if (ec) return common::Fail(fmt::format("could not resolve {}: {}", host, ec.message()));
    }

    error_code ec = await(
        [this, endpoints](auto done) {
          net::async_connect(socket(), *endpoints,
                             [done](error_code e, const tcp::endpoint&) { done(e); });
        },
        deadline, &timedOut);
    if (timedOut) return timeout();
    if (ec) return common::Fail(fmt::format("could not connect to {}: {}", host, ec.message()));
    noteEndpoints();

    if (addrEc) SSL_set_tlsext_host_name(nativeSSL(), host.c_str());
    ec = await(
        [this](auto done) {
          ws_->next_layer().async_handshake(ssl::stream_base::client,
                                            [done](error_code e) { done(e); });
        },
        deadline, &timedOut);
    // The pin check's own message outranks whatever the handshake reported.
    if (auto pinned = tls.CheckHandshake(nativeSSL()); !pinned) return common::Fail(pinned.error());
    if (timedOut) return timeout();
    if (ec) return common::Fail(fmt::format("tls handshake failed: {}", ec.message()));
    {
      std::lock_guard lk(mu_);
      tls13_ = SSL_version(nativeSSL()) == TLS1_3_VERSION;
    }

    const std::string hostHeader =
common::FormatHostPort(host, port);
    auto res = std::make_shared<websocket::response_type>();
    ec = await(
        [this, res, hostHeader, path](auto done) {
          ws_->async_handshake(*res, hostHeader, path, [done](error_code e) { done(e); });
        },
        deadline, &timedOut);
    if (timedOut) return timeout();
    if (ec == websocket::error::upgrade_declined) {
      const unsigned status = res->result_int();
      if (refusal != nullptr) *refusal = WsHttpRefusal{status, res->body()};
      return common::Fail(fmt::format("websocket upgrade refused: HTTP {}: {}", status,
                                      trimTrailingSpace(res->body())));
    }
    if (ec) return common::Fail(fmt::format("websocket handshake failed: {}", ec.message()));
    return common::Ok();
  }

  const Role role_;
  net::io_context ioc_{1};
  std::optional<net::executor_work_guard<Executor>> work_;
  std::optional<WsStream> ws_;
  std::optional<Resolver> resolver_;
  std::thread thread_;

  // Connection thread only.
  MessageBuffer readBuf_;
  std::size_t readLimit_ = kWsDefaultReadLimit;
  std::string overLimitReason_;
  bool reading_ = false;
  bool readEnded_ = false;    // no more reads: the stream ended or a message broke the limit
  bool streamEnded_ = false;  // the stream itself ended (peer's close, loss, abort)
  std::deque<std::shared_ptr<WriteOp>> writes_;
  bool writing_ = false;
  bool closeStarted_ = false;
  bool torn_ = false;
  // Before the upgrade, on the caller's thread while the connection thread is idle.
  beast::flat_buffer httpBuf_;
  std::optional<http::request_parser<http::empty_body>> parser_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool aborted_ = false;
  bool readerStarted_ = false;
  bool readerPaused_ = false;
  std::deque<InboxSlot> inbox_;
  std::vector<common::ByteBuffer> spare_;
  std::optional<common::Error> readError_;
  std::optional<WsCloseInfo> peerClose_;
  std::shared_ptr<WriteOp> pendingClose_;  // the first close queued
  std::string remoteAddress_;
  std::string remoteHost_;
  bool tls13_ = false;
};

struct WsConnAccess {
  static WsConn Make(std::shared_ptr<WsConn::Impl> impl) { return WsConn(std::move(impl)); }
};

namespace {

common::Error notOpen() { return common::Error("websocket connection not open"); }

// A connection around a fresh SSL object of `ctx`; the stream owns the SSL from here on.
std::shared_ptr<WsConn::Impl> newImpl(WsConn::Impl::Role role, SSL_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return nullptr;
  return std::make_shared<WsConn::Impl>(role, ssl);
}

}  // namespace

// ---- WsConn --------------------------------------------------------------------------------

common::Result<WsMessage> WsConn::Read(common::TimePoint deadline) {
  WsMessage msg;
  if (auto st = ReadInto(msg, deadline); !st) return common::Fail(st.error());
  return msg;
}

common::Status WsConn::ReadInto(WsMessage& out, common::TimePoint deadline) {
  if (!impl_) return common::Fail(notOpen());
  return impl_->readInto(out, deadline);
}

common::Status WsConn::Write(bool binary, std::span<const std::uint8_t> data,
                             common::TimePoint deadline) {
  if (!impl_) return common::Fail(notOpen());
  auto op = std::make_shared<WriteOp>();
  op->binary = binary;
  op->data = net::const_buffer(data.data(), data.size());
  return impl_->runWrite(op, deadline, "websocket write timed out");
}

common::Status WsConn::WriteText(std::string_view text, common::TimePoint deadline) {
  return Write(false, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, deadline);
}

common::Status WsConn::Close(std::uint16_t code, std::string_view reason,
                             common::TimePoint deadline) {
  if (!impl_) return common::Fail(notOpen());
  if (!sendableCloseCode(code)) return common::Fail("invalid websocket close code");
  auto op = std::make_shared<WriteOp>();
  op->kind = WriteOp::Kind::kClose;
  op->code = code;
  op->reason = std::string(closeReasonPrefix(reason));
  return impl_->runWrite(op, deadline, "websocket close timed out");
}

void WsConn::Abort() {
  if (impl_) impl_->Abort();
}

void WsConn::SetReadLimit(std::size_t bytes, std::string_view overLimitReason) {
  if (!impl_) return;
  auto* impl = impl_.get();
  net::post(impl->ioc_, [impl, bytes, reason = std::string(closeReasonPrefix(overLimitReason))] {
    impl->readLimit_ = bytes;
    impl->overLimitReason_ = reason;
  });
}

std::string WsConn::RemoteAddress() const {
  if (!impl_) return {};
  std::lock_guard lk(impl_->mu_);
  return impl_->remoteAddress_;
}

std::string WsConn::RemoteHost() const {
  if (!impl_) return {};
  std::lock_guard lk(impl_->mu_);
  return impl_->remoteHost_;
}

bool WsConn::NegotiatedTLS13() const {
  if (!impl_) return false;
  std::lock_guard lk(impl_->mu_);
  return impl_->tls13_;
}

std::optional<WsCloseInfo> WsConn::PeerClose() const {
  if (!impl_) return std::nullopt;
  std::lock_guard lk(impl_->mu_);
  return impl_->peerClose_;
}

// ---- DialWss -------------------------------------------------------------------------------

common::Result<WsConn> DialWss(std::string_view host, std::uint16_t port, std::string_view path,
                               const PinnedTLSConfig& tls, common::TimePoint deadline,
                               WsHttpRefusal* refusal) {
  auto impl = newImpl(WsConn::Impl::Role::kClient, tls.Context().get());
  if (!impl) return common::Fail("failed to create TLS connection");
  impl->start();
  if (auto st = impl->clientDial(std::string(host), port, std::string(path), tls, deadline, refusal);
      !st) {
    impl->Abort();
    return common::Fail(st.error());
  }
  return WsConnAccess::Make(std::move(impl));
}

// ---- WssServer -----------------------------------------------------------------------------

struct WssServer::State : std::enable_shared_from_this<WssServer::State> {
  explicit State(WssServerOptions o) : opts(std::move(o)) {}

  // Each connection gets its own io_context, so the socket is accepted straight onto the
  // connection that will own it.
  void acceptNext() {
    auto impl = newImpl(WsConn::Impl::Role::kServer, opts.tls.get());
    if (!impl) {
      retryLater();
      return;
    }
    auto ex = impl->ioc_.get_executor();
    acceptor->async_accept(ex, [self = shared_from_this(), impl](error_code ec, Socket sock) {
      self->onAccept(ec, std::move(sock), impl);
    });
  }

  void retryLater() {
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->acceptNext();
    });
  }

  void onAccept(error_code ec, Socket sock, std::shared_ptr<WsConn::Impl> impl) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: pause rather than spin.
      retryLater();
      return;
    }
    std::uint64_t id = 0;
    error_code remoteEc;
    const auto remote = sock.remote_endpoint(remoteEc);
    // A peer that is gone already (reset before the accept) has nothing to count against.
    const std::string source = remoteEc ? std::string() : hostText(remote);
    {
      std::lock_guard lk(mu);
      if (closing || remoteEc || live >= opts.maxConnections || overShare(source)) {
        error_code ignored;
        sock.close(ignored);
        acceptNext();
        return;
      }
      ++live;
      ++perSource[source];
      id = ++nextId;
    }
    impl->socket() = std::move(sock);
    // The server joins its connection threads before the state goes, so they borrow it.
    if (!threads.Spawn([this, id, source, impl]() mutable { serve(id, source, std::move(impl)); })) {
      // Closing, or no thread to be had: drop this connection, keep serving the others.
      error_code ignored;
      impl->socket().close(ignored);
      connectionEnded(id, source);
    }
    acceptNext();
  }

  // Under mu: whether `source` already holds its share of the connections.
  bool overShare(const std::string& source) const {
    if (opts.maxConnectionsPerAddress == 0) return false;
    const auto it = perSource.find(source);
    return it != perSource.end() && it->second >= opts.maxConnectionsPerAddress;
  }

  void connectionEnded(std::uint64_t id, const std::string& source) {
    {
      std::lock_guard lk(mu);
      --live;
      conns.erase(id);
      if (auto it = perSource.find(source); it != perSource.end() && --it->second == 0) {
        perSource.erase(it);
      }
    }
  }

  // One connection, on its own thread: TLS, request, routing, admission, upgrade, handler.
  void serve(std::uint64_t id, const std::string& source, std::shared_ptr<WsConn::Impl> impl) {
    impl->noteEndpoints();
    impl->start();
    bool refuse = false;
    {
      std::lock_guard lk(mu);
      refuse = closing;
      conns.emplace(id, impl);
    }
    if (refuse) impl->Abort();

    runRequest(*impl, impl);
    impl->Abort();
    // Release the connection (its thread and TLS state) before reporting the end.
    impl.reset();
    connectionEnded(id, source);
  }

  void runRequest(WsConn::Impl& impl, const std::shared_ptr<WsConn::Impl>& shared) {
    const auto now = [] { return std::chrono::system_clock::now(); };
    // A socket that never finishes its handshake is cheap to hold for a peer and a slot and two
    // threads for us, so it gets a short time; the header gets the longer one, and both run
    // from the accept, so dribbling bytes buys no time.
    const auto accepted = now();
    auto target = impl.serverReadRequest(accepted + opts.handshakeTimeout,
                                         accepted + opts.headerTimeout);
    if (!target) return;
    std::string path = target->substr(0, target->find('?'));
    if (std::find(opts.paths.begin(), opts.paths.end(), path) == opts.paths.end()) {
      impl.serverRespond(404, "404 not found\n", now() + opts.headerTimeout);
      return;
    }
    WsUpgradeInfo info;
    info.path = path;
    {
      std::lock_guard lk(impl.mu_);
      info.remoteAddress = impl.remoteAddress_;
      info.tls13 = impl.tls13_;
    }
    const WsAdmission admission = opts.admit ? opts.admit(info) : WsAdmission::Admit();
    if (!admission.admitted) {
      impl.serverRespond(admission.status, admission.body, now() + opts.headerTimeout);
      return;
    }
    if (impl.serverUpgrade(now() + opts.headerTimeout) && opts.handler) {
      opts.handler(path, WsConnAccess::Make(shared));
    }
    impl.finishClose(now() + kShutdownWait);
    impl.Abort();
    if (opts.release) opts.release(path);
  }

  WssServerOptions opts;
  net::io_context ioc{1};
  std::optional<Acceptor> acceptor;
  net::steady_timer retry{ioc};
  std::thread thread;
  std::once_flag closeOnce;

  std::mutex mu;
  bool closing = false;
  std::size_t live = 0;
  std::map<std::string, std::size_t> perSource;  // live connections per source address
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::weak_ptr<WsConn::Impl>> conns;
  // One thread per connection; Close waits for them within its grace, the server's destruction
  // for good.
  common::ThreadGroup threads;
};

namespace {

common::Result<tcp::endpoint> parseListenAddress(const std::string& text) {
  const auto bad = [&] { return common::Fail(fmt::format("invalid listen address \"{}\"", text)); };
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return bad();
  error_code ec;
  const auto addr = net::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec) return bad();
  const std::string_view portText = std::string_view(text).substr(colon + 1);
  unsigned port = 0;
  const auto [end, err] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || err != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return bad();
  }
  return tcp::endpoint(addr, static_cast<std::uint16_t>(port));
}

}  // namespace

common::Result<std::unique_ptr<WssServer>> WssServer::Start(WssServerOptions options) {
  if (!options.tls) return common::Fail("missing TLS configuration");
  auto endpoint = parseListenAddress(options.listenAddress);
  if (!endpoint) return common::Fail(endpoint.error());
  const std::string listenText = options.listenAddress;

  auto state = std::make_shared<State>(std::move(options));
  state->acceptor.emplace(state->ioc.get_executor());
  auto& acc = *state->acceptor;
  error_code ec;
  acc.open(endpoint->protocol(), ec);
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc.bind(*endpoint, ec);
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return common::Fail(fmt::format("listen on {}: {}", listenText, ec.message()));
  const auto port = acc.local_endpoint(ec).port();
  if (ec) return common::Fail(fmt::format("listen on {}: {}", listenText, ec.message()));

  state->acceptNext();
  try {
    state->thread = std::thread([s = state.get()] {
      error_code ignored;
      s->ioc.run(ignored);
    });
  } catch (...) {
    acc.close(ec);
    state->retry.cancel();
    state->ioc.run(ec);
    return common::Fail(fmt::format("listen on {}: no thread for the listener", listenText));
  }
  return std::unique_ptr<WssServer>(new WssServer(std::move(state), port));
}

WssServer::~WssServer() {
  Close();
  // A handler that outlived Close's grace still borrows the state.
  state_->threads.Join();
}

void WssServer::Close(std::chrono::milliseconds grace) {
  auto& st = *state_;
  std::call_once(st.closeOnce, [&] {
    std::vector<std::shared_ptr<WsConn::Impl>> live;
    {
      std::lock_guard lk(st.mu);
      st.closing = true;
      for (auto& [id, weak] : st.conns) {
        if (auto c = weak.lock()) live.push_back(std::move(c));
      }
    }
    net::post(st.ioc, [s = state_] {
      error_code ignored;
      s->acceptor->close(ignored);
      s->retry.cancel();
    });
    if (st.thread.joinable()) st.thread.join();
    for (auto& c : live) c->Abort();
    live.clear();
    (void)st.threads.Join(std::chrono::steady_clock::now() + grace);
  });
}

}  // namespace kestrava::quicktransfer
