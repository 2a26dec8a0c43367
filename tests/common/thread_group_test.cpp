// The thread group: every task runs on a thread the group joins, a bounded join says whether it
// got them all, and a closed group takes no more.
#include "common/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrava::common {
namespace {

using namespace std::chrono_literals;

// Holds every task that waits on it until it is let go.
class Latch {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ThreadGroup, BoundedJoinReportsATaskStillRunningAndAFullJoinWaitsForIt) {
  Latch latch;
  std::atomic<int> ran{0};
  ThreadGroup group;
  ASSERT_TRUE(group.Spawn([&] { ++ran; }));
  ASSERT_TRUE(group.Spawn([&] {
    latch.Wait();
    ++ran;
  }));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(group.Join(start + 200ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(group.Running(), 1u);
  EXPECT_EQ(ran.load(), 1);

  // Closed by the bounded join: a new task is refused and never runs.
  EXPECT_FALSE(group.Spawn([&] { ran += 100; }));

  latch.Open();
  group.Join();
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadGroup, BoundedJoinReturnsAtOnceWhenEveryTaskHasEnded) {
  std::atomic<int> ran{0};
  ThreadGroup group;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(group.Spawn([&] { ++ran; }));
  EXPECT_TRUE(group.Join(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(group.Running(), 0u);
}

TEST(ThreadGroup, DestructionJoinsTheTasksStillRunning) {
  Latch latch;
  std::atomic<bool> finished{false};
  std::thread opener;
  {
    ThreadGroup group;
    ASSERT_TRUE(group.Spawn([&] {
      latch.Wait();
      std::this_thread::sleep_for(50ms);
      finished = true;
    }));
    opener = std::thread([&] { latch.Open(); });
  }
  // The group's destructor returned only after the task had ended.
  EXPECT_TRUE(finished.load());
  opener.join();
}

}  // namespace
}  // namespace kestrava::common
