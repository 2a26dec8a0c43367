// A small group of threads that one object owns: each is joined when it has finished, and all
// of them on Join or destruction, so that nothing runs on after its owner has gone. A task
// must never drop the last reference to the group's owner: the group cannot join itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kestrava::common {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `task` on a new thread of the group. False, and `task` never runs, once the group is
  // closed or when the system has no thread to give.
  bool Spawn(std::function<void()> task);
  // Takes no more threads, waits until every running one has finished, at most until
  // `deadline`, and joins those that have. False when some are still running at the deadline:
  // they are joined by a later Join or by the destructor.
  bool Join(std::chrono::steady_clock::time_point deadline);
  // Takes no more threads and joins all of them, however long they run.
  void Join();
  std::size_t Running() const;

 private:
  struct member {
    std::thread thread;
    bool done = false;
  };
  // Moves the finished members out, to be joined with the lock let go.
  std::list<member> takeFinishedLocked();
  static void joinAll(std::list<member>& members);

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable finished_;
  std::list<member> members_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace kestrava::common
