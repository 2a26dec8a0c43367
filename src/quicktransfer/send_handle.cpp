// The send handle's calls, each answered from the send's status in memory.
#include "quicktransfer/send_handle.hpp"

#include "quicktransfer/send/send_job.hpp"

namespace kestrava::quicktransfer {

// Answers a caller's questions about a send through a weak reference, so holding a handle does not
// keep the job alive. Each call locks that reference for its own duration, and a job already gone
// reads as no status and as finished waiting.
std::string_view SendStateText(SendState state) {
  switch (state) {
    case SendState::kResolving:
      return "RESOLVING";
    case SendState::kPreparing:
      return "PREPARING";
    case SendState::kWaiting:
      return "WAITING";
    case SendState::kSending:
      return "SENDING";
    case SendState::kCompleted:
      return "COMPLETED";
    case SendState::kFailed:
      return "FAILED";
    case SendState::kCancelled:
      return "CANCELLED";
    case SendState::kReconnecting:
      return "RECONNECTING";
  }
  return "";
}

bool Finished(SendState state) {
  // kReconnecting is not an end state, so waiters stay blocked through retries.
  return state == SendState::kCompleted || state == SendState::kFailed ||
         state == SendState::kCancelled;
}

bool SendHandle::Valid() const { return !job_.expired(); }

void SendHandle::Cancel() const {
  if (auto job = job_.lock()) job->Cancel();
}

std::optional<SendStatus> SendHandle::Status() const {
  auto job = job_.lock();
  if (!job) return std::nullopt;
  // Declared after job, the lock is released before the reference that keeps its mutex alive.
  std::lock_guard lock(job->mu);
  return job->status;
}

bool SendHandle::WaitFor(std::chrono::milliseconds d) const {
  auto job = job_.lock();
  if (!job) return true;
  std::unique_lock lock(job->mu);
  // False means the time ran out with the send still going.
  return job->done.wait_for(lock, d, [&] { return Finished(job->status.state); });
}

}  // namespace kestrava::quicktransfer
