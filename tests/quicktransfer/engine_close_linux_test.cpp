// Closing an engine with everything in flight: an incoming transfer half streamed, a send
// waiting for the other side's decision, a send asking the network for a PIN, and a trash purge
// hanging on a slow disk with another queued behind it. Close returns within its bound, no
// thread is left behind, and the trash is left whole record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/support/receiver_harness.hpp"
#include "quicktransfer/support/trash_fixture.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;
using namespace std::chrono_literals;

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

EngineEnvironment LoopbackEnv(const testsupport::TempDir& tmp, const std::string& host) {
  return testsupport::LoopbackEngineEnvironment(tmp / host, host);
}

std::optional<SendState> StateOf(const SendHandle& send) {
  auto status = send.Status();
  if (!status) return std::nullopt;
  return status->state;
}

TEST(EngineClose, EndsWithinItsBoundWithEverythingInFlightAndLeavesNoThread) {
  KESTRAVA_REQUIRE_ISOLATION();  // the PIN query asks the local network
  // A sanitizer starts a thread of its own with the process's first one: start one first, so
  // that the count below holds only the engines' threads.
  std::thread([] {}).join();
  const std::size_t threadsBefore = ThreadCount();
  testsupport::TempDir tmp;
  const fs::path config = tmp / "cfg";
  constexpr int kTrashed = 200;
  WriteTrash(config, kTrashed);

  // Every trash file operation takes 300 ms once armed: emptying this trash takes a minute.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto touched = std::make_shared<std::atomic<int>>(0);
  EngineEnvironment env = LoopbackEnv(tmp, "closing");
  env.trashDiskHook = [armed, touched](const fs::path&) {
    if (!armed->load()) return;
    ++*touched;
    std::this_thread::sleep_for(300ms);
  };
  auto other = StartEngine(tmp / "cfg-other", nullptr, nullptr, LoopbackEnv(tmp, "other"));
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  auto started = StartEngine(config, nullptr, nullptr, env);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::unique_ptr<Engine> engine = std::move(*started);
  ASSERT_EQ(engine->TrashedRecords().size(), static_cast<std::size_t>(kTrashed));

  armed->store(true);
  engine->EmptyTrash();
  engine->EmptyTrash();  // queued behind the first
  ASSERT_TRUE(testsupport::WaitUntil([&] { return touched->load() > 0; }));

  // An incoming transfer: approved, its first MiB streamed, the rest never comes.
  const std::string content(4 * 1024 * 1024, 'q');
  Item item = FileItem("video.mp4", content);
  const std::string fp = engine->Identity()->CertSHA256Hex();
  auto c = Control::Dial(engine->ReceiverPort(), fp);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(c->Hello("Pixel")->OK.value_or(false));
  ASSERT_TRUE(c->Offer(item.manifest)->OK.value_or(false));
  std::vector<PendingOffer> offers;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    offers = engine->PendingOffers();
    return !offers.empty();
  }));
  ASSERT_TRUE(engine->Approve(offers[0].SessionID, offers[0].ManifestSHA256,
                              ConflictDecision::kKeepBoth));
  common::Result<std::string> token = common::Fail("not started");
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    token = c->Start(item.manifest);
    return token.has_value();
  }));
  auto d = Data::Dial(engine->ReceiverPort(), fp);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->Handshake(*token, item.manifest).value_or(""), kOK);
  ASSERT_TRUE(d->SendData(0, std::string_view(content).substr(0, 1024 * 1024)));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !engine->ActiveReceiveSessions().empty(); }));

  // A send that waits for the other engine's user, and one that asks the network for a PIN.
  SendRequest toOther;
  toOther.items.push_back(*PrepareTextDraftItem("waiting for you"));
  toOther.target = DirectTarget{"127.0.0.1", (*other)->ReceiverPort(),
                                (*other)->Identity()->CertSHA256Hex()};
  const SendHandle waiting = engine->Send(std::move(toOther));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return StateOf(waiting) == SendState::kWaiting; }));
  SendRequest byPin;
  byPin.items.push_back(*PrepareTextDraftItem("by PIN"));
  byPin.target = PinTarget{"482913"};
  const SendHandle querying = engine->Send(std::move(byPin));
  ASSERT_EQ(StateOf(querying), SendState::kResolving);
  ASSERT_GT(ThreadCount(), threadsBefore);

  const auto closeStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine->Close());
  const auto took = std::chrono::steady_clock::now() - closeStart;
  EXPECT_LT(took, kEngineCloseBound);
  EXPECT_TRUE(Finished(StateOf(waiting).value_or(SendState::kResolving)));
  EXPECT_TRUE(Finished(StateOf(querying).value_or(SendState::kResolving)));
  const int touchedAtClose = touched->load();

  engine.reset();
  d = common::Fail("released");
  c = common::Fail("released");
  (*other).reset();
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_EQ(touched->load(), touchedAtClose) << "no trash work runs on after Close";

  // The purge stopped between records: each record is either gone with its file or kept with
  // it, and the next start finds the rest.
  auto reopened = StartEngine(config, nullptr, nullptr, LoopbackEnv(tmp, "closing"));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Text();
  const auto kept = (*reopened)->TrashedRecords();
  EXPECT_LT(kept.size(), static_cast<std::size_t>(kTrashed));
  EXPECT_GT(kept.size(), 0u);
  for (const auto& r : kept) {
    ASSERT_EQ(r.Items.size(), 1u);
    EXPECT_TRUE(fs::exists(sysplatform::fsatomic::PathFromUTF8(r.Items[0].TrashedPath))) << r.ID;
  }
  for (int i = 0; i < kTrashed; ++i) {
    const std::string id = "old-" + std::to_string(i);
    const bool listed =
        std::any_of(kept.begin(), kept.end(), [&](const HistoryRecord& r) { return r.ID == id; });
    EXPECT_EQ(fs::exists(config / kTrashFolderName / id), listed) << id;
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
