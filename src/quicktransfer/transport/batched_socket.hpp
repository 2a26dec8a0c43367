// The TCP layer under a connection's TLS stream: large socket reads that the record layer is fed
// from, and socket writes gathered from many records, so a bulk transfer pays one system call
// per few hundred KiB instead of one per 16 KiB record in each direction.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrava::quicktransfer {

// Wraps one socket whose every operation runs on its executor's single thread. Reads take what
// is buffered, refilling the buffer with one receive of up to `readBytes`. Writes are copied into
// a buffer and reported done at once; the buffer goes to the socket when it fills or when a pass
// of the executor's queue saw no new write, i.e. when the writer above stopped producing for now.
// WhenFlushed tells when everything handed over so far reached the socket.
template <class Socket>
class BatchedSocket {
 public:
  using next_layer_type = Socket;
  using lowest_layer_type = typename Socket::lowest_layer_type;
  using executor_type = typename Socket::executor_type;
  using error_code = boost::system::error_code;
  using IoHandler = boost::asio::any_completion_handler<void(error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(error_code)>;

  BatchedSocket(Socket socket, std::size_t readBytes, std::size_t writeBytes)
      : socket_(std::move(socket)), readCap_(readBytes), writeCap_(writeBytes) {}

  // Moved only before its first operation: pending ones refer to it.
  BatchedSocket(BatchedSocket&&) = default;

  Socket& next_layer() { return socket_; }
  const Socket& next_layer() const { return socket_; }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
  executor_type get_executor() { return socket_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) { startRead(b, IoHandler(std::move(handler))); },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) { startWrite(b, IoHandler(std::move(handler))); },
        token, buffers);
  }

  // `waiting` runs, through the executor's queue, each time the layers above ask for bytes that
  // have not arrived: by then they have taken in everything received so far, so the stream above
  // can look at what the peer announced without waiting for the peer to send more.
  void OnReadWait(std::function<void()> waiting) { onReadWait_ = std::move(waiting); }

  // Calls `done` once every byte written so far went to the socket (or failed to).
  void WhenFlushed(DoneHandler done) {
    if (out_.empty() && !flushing_) {
      post([done = std::move(done), ec = lastWriteError_]() mutable { std::move(done)(ec); });
      return;
    }
    flushWaiters_.push_back(std::move(done));
    if (!flushing_) flush();
  }

 private:
  template <class F>
  void post(F&& f) {
    boost::asio::post(socket_.get_executor(), std::forward<F>(f));
  }

  template <class MutableBuffers>
  void startRead(const MutableBuffers& buffers, IoHandler handler) {
    if (boost::asio::buffer_size(buffers) == 0 || readPos_ < readEnd_) {
      // Completed in place: the layers above hand this stream their continuation and return at
      // once, and a post per record would cost the executor a poll of the reactor per record.
      // The chain ends when the buffer runs dry and the socket read below is truly waited for.
      std::move(handler)(error_code{}, takeBuffered(buffers));
      return;
    }
    if (onReadWait_) post(onReadWait_);
    if (in_.size() < readCap_) in_.resize(readCap_);
    // The copy out of the buffer happens on completion, so the caller's buffers are kept.
    std::vector<boost::asio::mutable_buffer> target(boost::asio::buffer_sequence_begin(buffers),
                                                    boost::asio::buffer_sequence_end(buffers));
    socket_.async_read_some(
        boost::asio::buffer(in_.data(), readCap_),
        [this, h = std::move(handler), target = std::move(target)](error_code ec,
                                                                   std::size_t got) mutable {
          readPos_ = 0;
          readEnd_ = got;
          const std::size_t n = got > 0 ? takeBuffered(target) : 0;
          std::move(h)(n > 0 ? error_code{} : ec, n);
        });
  }

  template <class MutableBuffers>
  std::size_t takeBuffered(const MutableBuffers& buffers) {
    const std::size_t n = boost::asio::buffer_copy(
        buffers, boost::asio::buffer(in_.data() + readPos_, readEnd_ - readPos_));
    readPos_ += n;
    return n;
  }

  template <class ConstBuffers>
  void startWrite(const ConstBuffers& buffers, IoHandler handler) {
    if (lastWriteError_) {
      post([h = std::move(handler), ec = lastWriteError_]() mutable { std::move(h)(ec, 0); });
      return;
    }
    if (flushing_) {
      // The socket is busy with the previous batch; the next one starts filling after it.
      heldBuffers_.assign(boost::asio::buffer_sequence_begin(buffers),
                          boost::asio::buffer_sequence_end(buffers));
      held_.emplace(std::move(handler));
      return;
    }
    accept(buffers, std::move(handler));
  }

  template <class ConstBuffers>
  void accept(const ConstBuffers& buffers, IoHandler handler) {
    std::size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && out_.size() < writeCap_; ++it) {
      const boost::asio::const_buffer b(*it);
      const std::size_t take = std::min(b.size(), writeCap_ - out_.size());
      const auto* p = static_cast<const unsigned char*>(b.data());
      out_.insert(out_.end(), p, p + take);
      n += take;
    }
    ++appended_;
    if (out_.size() >= writeCap_) {
      // Done once the batch is on its way: the socket write's completion paces the writer.
      flush();
      post([h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
      return;
    }
    if (!idleCheckQueued_) queueIdleCheck();
    // Completed in place, as reads are: the chain ends at the next full batch.
    std::move(handler)(error_code{}, n);
  }

  // Flushes once a full pass of the executor's queue went by without a new write: by then the
  // writer above has nothing more to hand over without waiting for something else.
  void queueIdleCheck() {
    idleCheckQueued_ = true;
    post([this, seen = appended_] {
      idleCheckQueued_ = false;
      if (out_.empty() || flushing_) return;
      if (appended_ != seen) {
        queueIdleCheck();
        return;
      }
      flush();
    });
  }

  void flush() {
    flushing_ = true;
    sending_.swap(out_);
    out_.clear();
    boost::asio::async_write(socket_, boost::asio::buffer(sending_),
                             [this](error_code ec, std::size_t) {
                               flushing_ = false;
                               sending_.clear();
                               if (ec) lastWriteError_ = ec;
                               afterFlush();
                             });
  }

  void afterFlush() {
    if (held_) {
      IoHandler h = std::move(*held_);
      held_.reset();
      if (lastWriteError_) {
        post([h = std::move(h), ec = lastWriteError_]() mutable { std::move(h)(ec, 0); });
      } else {
        auto buffers = std::move(heldBuffers_);
        heldBuffers_.clear();
        accept(buffers, std::move(h));
      }
      if (flushing_) return;
    }
    if (!out_.empty() && !flushWaiters_.empty()) {
      flush();
      return;
    }
    if (out_.empty()) {
      auto waiters = std::move(flushWaiters_);
      flushWaiters_.clear();
      for (auto& w : waiters) {
        post([w = std::move(w), ec = lastWriteError_]() mutable { std::move(w)(ec); });
      }
    }
  }

  Socket socket_;
  std::size_t readCap_;
  std::size_t writeCap_;
  std::vector<unsigned char> in_;
  std::size_t readPos_ = 0;
  std::size_t readEnd_ = 0;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> sending_;
  bool flushing_ = false;
  bool idleCheckQueued_ = false;
  std::size_t appended_ = 0;
  error_code lastWriteError_;
  std::optional<IoHandler> held_;
  std::vector<boost::asio::const_buffer> heldBuffers_;
  std::vector<DoneHandler> flushWaiters_;
  std::function<void()> onReadWait_;
};

// The WebSocket closing handshake's last step belongs to the socket underneath.
template <class Socket, class TeardownHandler>
void async_teardown(boost::beast::role_type role, BatchedSocket<Socket>& stream,
                    TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, stream.next_layer(),
                                          std::forward<TeardownHandler>(handler));
}

}  // namespace kestrava::quicktransfer
