// SendItems, the data half: DATA frames under the 8 MiB acknowledgement window from one reused
// buffer, source-change detection, and END / END_ACK.
#include <array>
#include <memory>
#include <vector>

#include "ksft/channel.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/send/send_internal.hpp"
#include "quicktransfer/wire/stream_position.hpp"

namespace kestrava::quicktransfer {
namespace {

using hs = HistoryState;

class streamer {
 public:
  streamer(sendRun& run, WsConn& data, std::int64_t accepted)
      : run_(run), data_(data), acked_(accepted), sent_(accepted) {}

  common::Status Run();

 private:
  // Takes one ACK that already arrived, or waits up to `deadline` for one.
  common::Status takeAck(common::TimePoint deadline);
  // Processes the ACKs that are already waiting, without blocking; a timeout is not a failure.
  common::Status takeReadyAcks();
  // The history and error of a failed wait, write or read on the channel.
  common::Status channelFailure(const common::Error& err, BreakPoint point);
  // How the last failed takeAck broke off.
  BreakPoint ackBreak() const { return ackReadFailed_ ? BreakPoint::kAckRead : BreakPoint::kOther; }
  void sample(bool force);
  // The item's source no longer matches what was offered.
  common::Status changed(std::string_view message);
  // One item from `within` bytes in (what the receiver had already) to its end.
  common::Status streamItem(const preparedItem& item, std::int64_t within);
  // END, and the receiver's confirmation that everything was saved.
  common::Status finish();

  sendRun& run_;
  WsConn& data_;
  std::int64_t acked_;
  std::int64_t sent_;
  bool ackReadFailed_ = false;
  WsMessage msg_;
  common::TimePoint lastSample_{};
  // One buffer for the whole send: the frame header sits right before the payload so each
  // frame goes out as one contiguous message without copying.
  std::unique_ptr<std::uint8_t[]> buf_ =
      std::make_unique<std::uint8_t[]>(ksft::kHeaderSize + ksft::kChunkSize);
  const std::span<std::uint8_t> payload_{buf_.get() + ksft::kHeaderSize, ksft::kChunkSize};
  const std::span<std::uint8_t, ksft::kHeaderSize> header_{buf_.get(), ksft::kHeaderSize};
};

common::Status streamer::channelFailure(const common::Error& err, BreakPoint point) {
  run_.breakAt = point;
  if (run_.handleCancelled()) return run_.cancelled(acked_);
  return run_.fail(hs::kInterrupted, acked_, err.Text(), err);
}

void streamer::sample(bool force) {
  const common::TimePoint now = run_.clock->Now();
  if (!force && now - lastSample_ < kProgressSampleInterval) return;
  run_.report(SendPhase::Sending, acked_, sent_, run_.total);
  lastSample_ = now;
}

common::Status streamer::takeAck(common::TimePoint deadline) {
  // A read that fails may be a broken connection; a receiver that answers wrongly is not
  // helped by trying again.
  ackReadFailed_ = false;
  if (auto st = data_.ReadInto(msg_, deadline); !st) {
    ackReadFailed_ = true;
    return st;
  }
  if (!msg_.binary) return common::Fail("expected binary ACK frame");
  auto frame = ksft::Decode(msg_.data);
  if (!frame || frame->kind != ksft::Kind::Ack) return common::Fail("expected KSFT ACK frame");
  if (frame->value <= acked_ || frame->value > sent_) return common::Fail("invalid ACK offset");
  acked_ = frame->value;
  run_.kept = acked_;
  run_.saveHistory(hs::kRunning, acked_, "");
  sample(true);
  return common::Ok();
}

common::Status streamer::takeReadyAcks() {
  while (acked_ < sent_) {
    // A deadline in the past takes what is already queued and never blocks.
    auto st = takeAck(common::TimePoint{});
    if (!st) {
      if (st.error().IsDeadlineExceeded() && !st.error().IsCancelled()) return common::Ok();
      return st;
    }
  }
  return common::Ok();
}

common::Status streamer::changed(std::string_view message) {
  return run_.fail(hs::kFailed, acked_, message, common::Error(std::string(kSourceChangedText)));
}

common::Status streamer::Run() {
  run_.kept = acked_;
  run_.saveHistory(hs::kRunning, acked_, "");
  sample(true);
  const auto& items = run_.prepared.items;
  std::vector<std::int64_t> sizes;
  sizes.reserve(items.size());
  for (const preparedItem& item : items) sizes.push_back(item.manifest.SizeBytes);
  // Items wholly below the accepted offset are never opened; the one it falls in is read from
  // there on.
  const StreamPosition at = LocateOffset(sizes, acked_);
  for (std::size_t i = at.index; i < items.size(); ++i) {
    // An empty item has no bytes to send, so it is not opened either.
    if (sizes[i] == 0) continue;
    if (auto st = streamItem(items[i], i == at.index ? at.within : 0); !st) return st;
  }
  while (acked_ < run_.total) {
    if (auto st = takeAck(common::DeadlineIn(kAckTimeout)); !st) {
      return channelFailure(st.error(), ackBreak());
    }
  }
  return finish();
}

common::Status streamer::streamItem(const preparedItem& item, std::int64_t within) {
  const std::int64_t size = item.manifest.SizeBytes;
  // Closed by its destructor on every way out of this item.
  auto opened = item.open();
  if (!opened) return run_.fail(hs::kFailed, acked_, opened.error().Text(), opened.error());
  ByteSource* src = opened->get();

  if (within > 0) {
    if (auto st = src->Skip(within); !st) return changed("Source file changed");
  }
  std::int64_t pos = within;

  while (pos < size) {
    if (run_.handleCancelled()) return run_.cancelled(acked_);
    if (auto st = takeReadyAcks(); !st) return channelFailure(st.error(), ackBreak());
    while (sent_ - acked_ >= ksft::kSendWindow) {
      if (auto st = takeAck(common::DeadlineIn(kAckTimeout)); !st)
        return channelFailure(st.error(), ackBreak());
    }
    const std::int64_t room = std::min<std::int64_t>(
        {size - pos, static_cast<std::int64_t>(ksft::kChunkSize),
         acked_ + ksft::kSendWindow - sent_});
    auto n = src->Read(payload_.first(static_cast<std::size_t>(room)));
    if (!n || *n == 0) return changed("Source file changed");
    if (auto st = ksft::EncodeHeader(static_cast<int>(ksft::Kind::Data), sent_, *n, header_);
        !st) {
      return run_.fail(hs::kFailed, acked_, st.error().Text(), st.error());
    }
    auto wrote =
        data_.Write(true, std::span<const std::uint8_t>(buf_.get(), ksft::kHeaderSize + *n),
                    common::DeadlineIn(kAckTimeout));
    if (!wrote) return channelFailure(wrote.error(), BreakPoint::kDataWrite);
    sent_ += static_cast<std::int64_t>(*n);
    pos += static_cast<std::int64_t>(*n);
    sample(false);
  }

  std::array<std::uint8_t, 1> probe{};
  if (auto extra = src->Read(probe); extra && *extra > 0) {
    return changed("Source file grew during transfer");
  }
  return common::Ok();
}

common::Status streamer::finish() {
  std::array<std::uint8_t, ksft::kHeaderSize> end{};
  if (auto st = ksft::EncodeHeader(static_cast<int>(ksft::Kind::End), run_.total, 0, end); !st) {
    return run_.fail(hs::kFailed, acked_, st.error().Text(), st.error());
  }
  // From here the receiver may place the items at any moment, so nothing is retried.
  run_.endWritten = true;
  if (auto st = data_.Write(true, end, common::DeadlineIn(kAckTimeout)); !st)
    return channelFailure(st.error(), BreakPoint::kOther);
  auto reply = data_.Read(common::DeadlineIn(ksft::kEndAckTimeout));
  if (!reply || !reply->binary) {
    if (!reply && run_.handleCancelled()) return run_.cancelled(acked_);
    return run_.fail(hs::kInterrupted, acked_, "Did not receive END_ACK",
                     common::Error("receiving device did not confirm saving (missing END_ACK)"));
  }
  auto frame = ksft::Decode(reply->data);
  if (!frame || frame->kind != ksft::Kind::EndAck || frame->value != run_.total) {
    return run_.fail(hs::kFailed, acked_, "Invalid END_ACK",
                     common::Error("invalid END_ACK from receiver"));
  }
  run_.saveHistory(hs::kCompleted, run_.total, "");
  run_.report(SendPhase::Completed, run_.total, 0, run_.total);
  return common::Ok();
}

}  // namespace

common::Status streamItems(sendRun& run, WsConn& data, std::int64_t acceptedOffset) {
  streamer s(run, data, acceptedOffset);
  return s.Run();
}

}  // namespace kestrava::quicktransfer
