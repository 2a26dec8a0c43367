// A slow disk under the history's trash: while emptying a large trash hangs on it, an offer is
// decided, streamed and acknowledged in full, and its record saved, without waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/support/receiver_harness.hpp"
#include "quicktransfer/support/trash_fixture.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;
using namespace std::chrono_literals;

// A disk that stalls every trash file operation until it is let go (at the latest after a
// bound, so that a failing test still ends).
class StalledDisk {
 public:
  void Touch(const fs::path&) {
    std::unique_lock lock(mu_);
    ++stalled_;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return released_; });
  }
  bool AwaitStalled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return stalled_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int stalled_ = 0;
  bool released_ = false;
};

TEST(EngineSlowTrash, TransferIsDecidedAndAcknowledgedWhileTheTrashIsEmptied) {
  testsupport::TempDir tmp;
  const fs::path config = tmp / "cfg";
  const fs::path inbox = tmp / "Inbox";
  WriteTrash(config, 20);

  auto disk = std::make_shared<StalledDisk>();
  auto armed = std::make_shared<std::atomic<bool>>(false);
  EngineEnvironment env = testsupport::LoopbackEngineEnvironment(tmp.path(), "host-1");
  env.settings.defaultReceiveDir = [inbox] { return common::Result<fs::path>(inbox); };
  env.trashDiskHook = [disk, armed](const fs::path& p) {
    if (armed->load()) disk->Touch(p);
  };
  auto engine = StartEngine(config, nullptr, nullptr, env);
  ASSERT_TRUE(engine.has_value()) << engine.error().Text();
  ASSERT_EQ((*engine)->TrashedRecords().size(), 20u);

  armed->store(true);
  (*engine)->EmptyTrash();
  ASSERT_TRUE(disk->AwaitStalled());

  // The whole receive runs while the trash work hangs on the disk.
  const std::string content(3 * 1024 * 1024 + 5, 'q');
  Item item = FileItem("video.mp4", content);
  const std::string fp = (*engine)->Identity()->CertSHA256Hex();
  auto c = Control::Dial((*engine)->ReceiverPort(), fp);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(c->Hello("Pixel")->OK.value_or(false));
  ASSERT_TRUE(c->Offer(item.manifest)->OK.value_or(false));
  std::vector<PendingOffer> offers;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    offers = (*engine)->PendingOffers();
    return !offers.empty();
  }));
  ASSERT_TRUE((*engine)->Approve(offers[0].SessionID, offers[0].ManifestSHA256,
                                 ConflictDecision::kKeepBoth));
  common::Result<std::string> token = common::Fail("not started");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        token = c->Start(item.manifest);
        return token.has_value();
      },
      5s));
  auto d = Data::Dial((*engine)->ReceiverPort(), fp);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->Handshake(*token, item.manifest).value_or(""), kOK);
  auto acks = d->StreamAll(content);
  ASSERT_TRUE(acks.has_value()) << acks.error().Text();
  EXPECT_EQ(acks->back(), static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        auto list = (*engine)->HistoryRecords();
        return !list.empty() && list.front().State == HistoryState::kCompleted &&
               list.front().PeerName == "Pixel" && list.front().Items.size() == 1 &&
               list.front().Items[0].Name == "video.mp4";
      },
      5s));
  // The trash is still being emptied: nothing of it is committed yet.
  EXPECT_EQ((*engine)->TrashedRecords().size(), 20u);

  disk->Release();
  ASSERT_TRUE((*engine)->Flush());
  EXPECT_TRUE((*engine)->TrashedRecords().empty());
  bool emptied = false;
  for (const auto& ev : (*engine)->TakeEvents()) {
    if (const auto* h = std::get_if<HistoryChanged>(&ev); h && h->operation == "EmptyTrash") {
      EXPECT_EQ(h->error, "");
      emptied = true;
    }
  }
  EXPECT_TRUE(emptied);
  EXPECT_EQ(testsupport::ReadFile(inbox / "video.mp4"), content);
}

}  // namespace
}  // namespace kestrava::quicktransfer
