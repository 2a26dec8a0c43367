// The thread group's bookkeeping: spawning, reaping the finished, bounded and full joins.
#include "common/thread_group.hpp"

#include <system_error>
#include <utility>

namespace kestrava::common {

ThreadGroup::~ThreadGroup() { Join(); }

bool ThreadGroup::Spawn(std::function<void()> task) {
  std::list<member> finished;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    finished = takeFinishedLocked();
    if (!closed_) {
      auto& m = members_.emplace_back();
      try {
        // The thread marks its own entry; the entry's address stays put in the list, and the
        // thread cannot reach it before this lock is let go.
        m.thread = std::thread([this, &m, task = std::move(task)] {
          task();
          std::lock_guard lock(mu_);
          m.done = true;
          --running_;
          finished_.notify_all();
        });
        ++running_;
        started = true;
      } catch (const std::system_error&) {
        members_.pop_back();
      }
    }
  }
  joinAll(finished);
  return started;
}

bool ThreadGroup::Join(std::chrono::steady_clock::time_point deadline) {
  std::list<member> finished;
  bool all = false;
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    all = finished_.wait_until(lock, deadline, [this] { return running_ == 0; });
    finished = takeFinishedLocked();
  }
  joinAll(finished);
  return all;
}

void ThreadGroup::Join() {
  std::list<member> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(members_);
  }
  joinAll(all);
}

std::size_t ThreadGroup::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::list<ThreadGroup::member> ThreadGroup::takeFinishedLocked() {
  std::list<member> finished;
  for (auto it = members_.begin(); it != members_.end();) {
    const auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), members_, it);
    it = next;
  }
  return finished;
}

void ThreadGroup::joinAll(std::list<member>& members) {
  for (auto& m : members) {
    if (m.thread.joinable()) m.thread.join();
  }
}

}  // namespace kestrava::common
