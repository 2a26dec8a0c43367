// The engine's record of one send: the request, its status as the handle reads it, and what
// cancels it in each stage. Private to the engine.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/send/sender.hpp"
#include "quicktransfer/send_handle.hpp"

namespace kestrava::quicktransfer {

struct sendJob {
  sendJob(std::string i, SendRequest r, std::string resume = {})
      : id(std::move(i)), request(std::move(r)), resumeOf(std::move(resume)) {
    status.id = id;
    status.itemCount = request.items.size();
  }

  const std::string id;
  const SendRequest request;
  // The history record of an earlier send that this one takes up again; empty for a new send.
  const std::string resumeOf;
  const std::shared_ptr<ActiveSend> active = std::make_shared<ActiveSend>();
  // Fires the waits of target resolution; the transfer itself is cancelled through `active`.
  const CancelToken resolving;

  mutable std::mutex mu;  // guards status, cancelled and lastProgressEvent
  std::condition_variable done;
  SendStatus status;
  bool cancelled = false;
  common::TimePoint lastProgressEvent{};

  std::thread thread;  // started and joined by the engine

  void Cancel() {
    {
      std::lock_guard lock(mu);
      if (cancelled || Finished(status.state)) return;
      cancelled = true;
    }
    resolving.Cancel(common::Error::Cancelled("transfer cancelled"));
    active->Cancel();
  }
  bool IsFinished() const {
    std::lock_guard lock(mu);
    return Finished(status.state);
  }
};

}  // namespace kestrava::quicktransfer
