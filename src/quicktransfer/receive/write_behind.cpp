/*
 * Runs submitted jobs one at a time, in order, on a single thread. A message goes from Buffer
 * through Submit into the queue, to its job, and then to the spare list for reuse. One mutex
 * guards the queue, spares, flags and failure text, and one condition variable wakes both the
 * writer and waiting callers. The first failure stays set, so later calls to Submit and Drain
 * report it.
 */
#include "quicktransfer/receive/write_behind.hpp"

namespace kestrava::quicktransfer {

// A limit of 0 becomes 1, since no queue size is below 0 and Submit would wait out its deadline.
WriteBehind::WriteBehind(std::size_t maxPending)
    : maxPending_(maxPending == 0 ? 1 : maxPending), thread_([this] { run(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

std::shared_ptr<WsMessage> WriteBehind::Buffer() {
  std::lock_guard lock(mu_);
  if (spare_.empty()) return std::make_shared<WsMessage>();
  auto msg = std::move(spare_.back());
  spare_.pop_back();
  return msg;
}

common::Status WriteBehind::failureLocked() const {
  if (failure_.empty()) return common::Ok();
  return common::Fail(failure_);
}

common::Status WriteBehind::Submit(std::shared_ptr<WsMessage> msg, Job job,
                                   common::TimePoint deadline) {
  std::unique_lock lock(mu_);
  const bool room = changed_.wait_until(
      lock, deadline, [&] { return !failure_.empty() || queue_.size() < maxPending_; });
  if (auto failed = failureLocked(); !failed) return failed;
  if (!room) return common::Fail(common::Error::DeadlineExceeded("disk writes fell behind"));
  queue_.push_back(pending{std::move(msg), std::move(job)});
  lock.unlock();
  changed_.notify_all();
  return common::Ok();
}

common::Status WriteBehind::Drain(common::TimePoint deadline) {
  std::unique_lock lock(mu_);
  const bool idle = changed_.wait_until(
      lock, deadline, [&] { return !failure_.empty() || (queue_.empty() && !running_); });
  if (auto failed = failureLocked(); !failed) return failed;
  if (!idle) return common::Fail(common::Error::DeadlineExceeded("disk writes fell behind"));
  return common::Ok();
}

void WriteBehind::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    pending next = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    std::string why = next.job(*next.msg);
    // Destroys what the job captured before running_ turns false, so no capture outlives a Drain
    // that succeeded.
    next.job = nullptr;
    lock.lock();
    running_ = false;
    spare_.push_back(std::move(next.msg));
    if (!why.empty()) {
      failure_ = std::move(why);
      queue_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace kestrava::quicktransfer
