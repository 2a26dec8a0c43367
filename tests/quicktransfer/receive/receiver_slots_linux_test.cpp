// The receiver's connection slots under idle and slow clients: each source address gets only a
// share of the slots, and connections that stall before or during their request are closed on
// time. Distinct 127.0.0.x addresses are distinct sources on Linux loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "quicktransfer/support/raw_probe.hpp"
#include "quicktransfer/support/receiver_harness.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace testsender;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

Ms since(RawProbe::Clock::time_point from, RawProbe::Clock::time_point to) {
  return std::chrono::duration_cast<Ms>(to - from);
}

// A probe the server keeps: not closed within `wait` (well under the handshake time-out).
bool Held(RawProbe& probe, Ms wait = 300ms) { return !probe.WaitClosed(wait).has_value(); }

TEST(ReceiverSlots, AnAddressOverItsShareIsRefusedAtOnceWhileOthersGetIn) {
  Harness h;
  std::vector<std::unique_ptr<RawProbe>> flood;
  for (std::size_t i = 0; i < kConnectionsPerAddress; ++i) {
    flood.push_back(std::make_unique<RawProbe>("127.0.0.2", h.Port()));
    ASSERT_TRUE(flood.back()->Connected());
  }
  // Everything below happens well within the handshake time-out that would free these slots.
  for (auto& p : flood) EXPECT_TRUE(Held(*p, 100ms));

  // Over the share: closed right after the accept, far sooner than any time-out.
  RawProbe extra("127.0.0.2", h.Port());
  ASSERT_TRUE(extra.Connected());
  const auto ended = extra.WaitClosed(2s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_LT(since(extra.StartedAt(), *ended), 1000ms);

  // Another address gets a connection and a session while the first holds its share.
  RawProbe other("127.0.0.3", h.Port());
  ASSERT_TRUE(other.Connected());
  EXPECT_TRUE(Held(other, 100ms));
  auto sender = Control::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(sender.has_value()) << sender.error().Text();
  auto hello = sender->Hello("Pixel");
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(hello->OK.value_or(false));

  // A slot given back is the address's to use again.
  flood.pop_back();
  bool readmitted = false;
  for (int i = 0; i < 20 && !readmitted; ++i) {
    RawProbe again("127.0.0.2", h.Port());
    readmitted = again.Connected() && Held(again, 100ms);
  }
  EXPECT_TRUE(readmitted);
  EXPECT_LT(since(flood.front()->StartedAt(), RawProbe::Clock::now()), 2500ms);
}

// All three run side by side against the real time-outs, so the test takes the longest of them.
TEST(ReceiverSlots, StalledConnectionsCloseAtTheirOwnTimeOuts) {
  Harness h;
  // No ClientHello at all.
  auto silent = std::async(std::launch::async, [&] {
    RawProbe p("127.0.0.2", h.Port());
    return p.Connected() ? p.WaitClosed(15s).transform([&](auto t) { return since(p.StartedAt(), t); })
                         : std::nullopt;
  });
  // The TLS handshake, then a request header one byte every 300 ms, never finished.
  auto slow = std::async(std::launch::async, [&] {
    RawProbe p("127.0.0.3", h.Port());
    if (!p.Connected() || !p.Handshake()) return std::optional<Ms>();
    const std::string header(200, 'G');
    return p.WaitClosed(15s, header, 300ms).transform([&](auto t) { return since(p.StartedAt(), t); });
  });
  // An upgraded control connection that never says hello keeps its own, longer deadline.
  const auto wsStart = RawProbe::Clock::now();
  auto ws = Control::Dial(h.Port(), h.Fp());
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  // Past the handshake and well past the pre-handshake time-out, it is still open.
  auto early = ws->conn.Read(In(5s));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Text(), "websocket read timed out");
  EXPECT_FALSE(ws->conn.Read(In(10s)).has_value());
  const auto wsEnded = since(wsStart, RawProbe::Clock::now());
  ASSERT_TRUE(ws->conn.PeerClose());
  EXPECT_EQ(ws->conn.PeerClose()->code, 1008);
  EXPECT_EQ(ws->conn.PeerClose()->reason, "temporary handshake expired");
  EXPECT_GE(wsEnded, 9500ms);
  EXPECT_LT(wsEnded, 12000ms);

  const auto silentEnded = silent.get();
  ASSERT_TRUE(silentEnded.has_value());
  EXPECT_GE(*silentEnded, 2800ms);
  EXPECT_LT(*silentEnded, 4500ms);
  const auto slowEnded = slow.get();
  ASSERT_TRUE(slowEnded.has_value());
  EXPECT_GE(*slowEnded, 9800ms);
  EXPECT_LT(*slowEnded, 11500ms);
}

}  // namespace
}  // namespace kestrava::quicktransfer
