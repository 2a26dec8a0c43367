// The serial worker's queue and thread.
#include "quicktransfer/internal/serial_worker.hpp"

#include <utility>

namespace kestrava::quicktransfer {

// Post queues jobs under mu_ and wakes loop, which runs them from the front with the lock
// released. Stop clears running_, and loop returns once the queue is empty.
SerialWorker::~SerialWorker() { Stop(); }

void SerialWorker::Start() {
  std::lock_guard lock(mu_);
  // After a job stops its own worker the thread stays joinable, and assigning over it would
  // terminate the program.
  if (running_ || thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void SerialWorker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (running_) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  job();
}

bool SerialWorker::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // A running job has already left jobs_, so busy_ must be checked too.
  return idle_.wait_for(lock, limit, [&] { return jobs_.empty() && !busy_; });
}

void SerialWorker::Stop(Pending pending) {
  std::deque<std::function<void()>> dropped;  // released with the lock let go
  {
    std::lock_guard lock(mu_);
    running_ = false;
    if (pending == Pending::kDrop) dropped.swap(jobs_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // A job may call Stop, and a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialWorker::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return !running_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing is left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace kestrava::quicktransfer
