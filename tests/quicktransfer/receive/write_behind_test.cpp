// The background writer: jobs run in order on their own thread, the first failure stops the rest
// and is reported, a full queue makes the caller wait (until its deadline), and buffers come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "quicktransfer/receive/write_behind.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;

common::TimePoint in(std::chrono::milliseconds d) { return std::chrono::system_clock::now() + d; }

std::shared_ptr<WsMessage> message(WriteBehind& w, std::string_view text) {
  auto msg = w.Buffer();
  msg->data.assign(text.begin(), text.end());
  return msg;
}

TEST(WriteBehind, RunsJobsInOrderOnAnotherThread) {
  WriteBehind w(2);
  std::string seen;  // only the writer touches it until Drain returns
  std::atomic<bool> otherThread{true};
  const auto caller = std::this_thread::get_id();
  for (std::string_view part : {"ab", "cd", "ef", "gh", "ij"}) {
    ASSERT_TRUE(w.Submit(message(w, part),
                         [&](const WsMessage& m) {
                           if (std::this_thread::get_id() == caller) otherThread = false;
                           seen.append(m.Text());
                           return std::string();
                         },
                         in(5s)));
  }
  ASSERT_TRUE(w.Drain(in(5s)));
  EXPECT_EQ(seen, "abcdefghij");
  EXPECT_TRUE(otherThread);
}

TEST(WriteBehind, FirstFailureStopsLaterJobsAndIsReported) {
  WriteBehind w(8);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  int ran = 0;
  ASSERT_TRUE(w.Submit(message(w, "1"), [&](const WsMessage&) {
    gate.wait();
    ++ran;
    return std::string("disk write error");
  }, in(5s)));
  // Queued behind the failing job: never runs.
  ASSERT_TRUE(w.Submit(message(w, "2"), [&](const WsMessage&) {
    ++ran;
    return std::string();
  }, in(5s)));
  release.set_value();
  auto drained = w.Drain(in(5s));
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().Text(), "disk write error");
  EXPECT_EQ(ran, 1);
  auto later = w.Submit(message(w, "3"), [](const WsMessage&) { return std::string(); }, in(5s));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "disk write error");
}

TEST(WriteBehind, FullQueueWaitsUntilTheDeadline) {
  WriteBehind w(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto blocked = [gate](const WsMessage&) {
    gate.wait();
    return std::string();
  };
  ASSERT_TRUE(w.Submit(message(w, "running"), blocked, in(5s)));
  // Gets in once the writer has taken the first job, which then blocks: the queue is full.
  ASSERT_TRUE(w.Submit(message(w, "queued"), blocked, in(5s)));
  auto late = w.Submit(message(w, "late"), blocked, in(100ms));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().IsDeadlineExceeded());
  auto drained = w.Drain(in(50ms));
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().IsDeadlineExceeded());
  release.set_value();
  EXPECT_TRUE(w.Drain(in(5s)));
}

TEST(WriteBehind, BuffersAreReusedAndQueuedJobsDroppedAtTheEnd) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::thread releaser;
  {
    WriteBehind w(4);
    auto first = message(w, "x");
    const WsMessage* firstAddress = first.get();
    ASSERT_TRUE(w.Submit(std::move(first), [&](const WsMessage&) {
      ++ran;
      return std::string();
    }, in(5s)));
    ASSERT_TRUE(w.Drain(in(5s)));
    EXPECT_EQ(w.Buffer().get(), firstAddress);

    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false};
    ASSERT_TRUE(w.Submit(message(w, "slow"), [&, gate](const WsMessage&) {
      started = true;
      gate.wait();
      ++ran;
      return std::string();
    }, in(5s)));
    for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(w.Submit(message(w, "dropped"), [&](const WsMessage&) {
        ++ran;
        return std::string();
      }, in(5s)));
    }
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release.set_value();
    });
  }  // the destructor waits for the slow job only
  releaser.join();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace kestrava::quicktransfer
