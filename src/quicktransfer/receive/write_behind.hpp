// The data channel's disk writes on a thread of their own: while one frame is written, the next
// is decrypted and hashed, instead of the three costs adding up on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace kestrava::quicktransfer {

class WriteBehind {
 public:
  // Writes some of a message's bytes; returns the reason of a failure, or empty on success.
  using Job = std::function<std::string(const WsMessage&)>;

  // At most `maxPending` messages wait for the writer; their buffers are then reused.
  explicit WriteBehind(std::size_t maxPending);
  // Drops what is still queued and waits for the job that runs, so nothing the jobs refer to
  // is touched once the owner goes on.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // A buffer to read the next message into: one the writer is done with, or a new one.
  std::shared_ptr<WsMessage> Buffer();

  // Queues `job` over `msg`, waiting while `maxPending` messages are queued. The error is the
  // reason of an earlier failed job (nothing more runs after one), or a time-out at `deadline`.
  common::Status Submit(std::shared_ptr<WsMessage> msg, Job job, common::TimePoint deadline);

  // Waits until every queued job has run; the reason of the first failure, if one failed.
  common::Status Drain(common::TimePoint deadline);

 private:
  struct pending {
    std::shared_ptr<WsMessage> msg;
    Job job;
  };
  void run();
  // Under mu_: the failure to report, if there is one.
  common::Status failureLocked() const;

  const std::size_t maxPending_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<pending> queue_;
  std::vector<std::shared_ptr<WsMessage>> spare_;
  bool running_ = false;  // a job is running outside the lock
  bool stopping_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace kestrava::quicktransfer
