// The "/file" half of a transfer: one data connection, from its handshake and token claim
// through the stream of frames into the staging folder to the verified, all-or-nothing
// placement in the receive folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/receive/kept_staging.hpp"
#include "quicktransfer/receive/staging_folder.hpp"
#include "quicktransfer/receive/write_behind.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace kestrava::quicktransfer {

class Receiver;
struct receiveBinding;

// Lives on the connection's thread for as long as the connection. Each step of the stream
// returns nothing to go on, or how the channel ends; one caller ends it.
class DataChannel {
 public:
  DataChannel(Receiver& receiver, WsConn conn);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  void Run();

 private:
  struct itemSink;
  // How the channel ends: the history message (`interrupted`: the connection's, otherwise the
  // transfer's own failure) and the close reason (none when the connection is gone).
  struct ending {
    bool interrupted = true;
    std::string reason;
  };
  using Step = std::optional<ending>;

  // The handshake and the token it redeems; refusals close the connection here (null then).
  std::shared_ptr<receiveBinding> handshake();
  std::shared_ptr<receiveBinding> claimToken(std::string_view token, std::string_view transferId,
                                             std::string_view manifestSha256);
  void stream();
  Step streamSteps();
  // One step each: staging folder and a sink per item; one frame; a DATA frame's bytes to the
  // sinks; progress and the acknowledgement; END with the verification and the commit.
  Step setUpSinks();
  Step setUpItem(std::size_t index);
  Step setUpFolder(itemSink& sink, std::size_t index);
  // A resumed stream: the kept folder, its files cut back to the granted offset and opened to go
  // on, and the running hashes of the check.
  Step setUpResumedSinks();
  Step continueItem(itemSink& sink, std::size_t index, std::int64_t within);
  Step takeFrame();
  Step takeData(const std::shared_ptr<WsMessage>& held, const ksft::Frame& frame);
  Step noteProgressAndAck();
  Step finishAndVerify(const ksft::Frame& frame);
  // Places every item (rolled back on any failure), then the book-keeping.
  struct placement;
  common::Status commit(const std::string& rootSha256);
  common::Status placeAll(placement& placed);
  void endWith(const ending& end);
  // For a sender that resumes: the index of what is staged, verified and on disk, after each
  // acknowledgement; and at a break, the staging kept instead of removed.
  void noteIndex();
  bool keepForResume(const ending& end);
  // Stops the writer, closes the sinks and removes the staging folder, in this order.
  void release();

  Receiver& r_;
  WsConn conn_;
  std::shared_ptr<receiveBinding> b_;
  std::filesystem::path receiveDir_;
  ConflictDecision choice_ = ConflictDecision::kKeepBoth;
  std::int64_t total_ = 0;
  std::int64_t count_ = 0;
  std::int64_t lastAck_ = 0;
  std::size_t current_ = 0;  // the sink the next byte goes to
  common::Sha256 whole_;
  bool finished_ = false;
  bool resume_ = false;
  std::int64_t granted_ = 0;  // the offset the stream starts at: 0 unless resumed
  // Acknowledged offsets with the digest of everything below them, until the writer has put
  // them on disk; then the newest becomes the index.
  struct ackPoint {
    std::int64_t offset;
    common::Sha256 digest;
  };
  std::deque<ackPoint> ackPoints_;
  KeptIndex index_;
  // Bytes of the stream the writer has written (every byte goes through it when resuming).
  std::atomic<std::int64_t> writtenThrough_{0};
  // In this order, so that the writer stops before the sinks close and the staging folder goes
  // last (release() keeps the order when the channel ends).
  std::optional<StagingFolder> staging_;
  std::vector<itemSink> sinks_;
  std::optional<WriteBehind> writer_;
};

}  // namespace kestrava::quicktransfer
