// A thread of its own that runs the jobs handed to it one at a time, in the order given: the
// engine's writer (settings, decisions) and its history worker (history and trash changes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrava::quicktransfer {

class SerialWorker {
 public:
  SerialWorker() = default;
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Starts the thread; before that, and after Stop, Post runs a job on the caller's thread so
  // that nothing handed over is lost.
  void Start();
  void Post(std::function<void()> job);
  // Waits until every job handed over so far has run, at most `limit`; false when it has not.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Ends and joins the thread once the running job is done: with kRun after the jobs left have
  // run, with kDrop without them (each job is whole on its own, so one never started leaves
  // nothing half done). Idempotent.
  enum class Pending { kRun, kDrop };
  void Stop(Pending pending = Pending::kRun);

 private:
  void loop();

  std::mutex mu_;  // guards everything below but the thread
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace kestrava::quicktransfer
