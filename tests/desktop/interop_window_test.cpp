// The window's half of the end-to-end run against the other platform's command line
// (tests/e2e/desktop_interop.sh): the window receives a folder and a text accepted on its offer
// sheet, and sends a folder from its Send screen to a device in its list. The script runs each
// case with KESTRAVA_INTEROP_DIR naming a folder both sides share; each file in it is one line.
#include <QQuickItem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "appmodel/app_model.hpp"
#include "desktop/send_screen.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::WaitUntil;

class LinuxInterop : public windowtest::WindowFixture {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KESTRAVA_INTEROP_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "run by tests/e2e/desktop_interop.sh, which starts the other side";
    shared_ = fs::path(dir);
    WindowFixture::SetUp();
  }

  // What the script wrote for this side (a whole line, without its end).
  std::string given(const char* name) const {
    std::ifstream in(shared_ / name);
    std::string line;
    std::getline(in, line);
    return line;
  }
  // Written to a temporary name first, so the script never reads half a line.
  void tell(const char* name, const std::string& line) const {
    const fs::path tmp = shared_ / (std::string(name) + ".tmp");
    std::ofstream(tmp, std::ios::binary) << line << "\n";
    fs::rename(tmp, shared_ / name);
  }
  bool completedHistory(bool outbound) const {
    for (const auto& r : engine_->HistoryRecords())
      if (r.Outbound == outbound && r.State == qt::HistoryState::kCompleted) return true;
    return false;
  }

  fs::path shared_;
};

TEST_F(LinuxInterop, ReceivesAFolderAndATextAcceptedOnTheSheet) {
  ASSERT_TRUE(engine_->SetReceiveDir((shared_ / "inbox").string()).has_value());
  app_->selectTab("receive");
  tell("listening", "port=" + std::to_string(engine_->ReceiverPort()) +
                        " fingerprint=" + engine_->Identity()->CertSHA256Hex());

  // The other side sends now; the sheet shows the offer and its Accept is pressed.
  std::string sid;
  ASSERT_TRUE(WaitUntil([&] {
    const auto offers = engine_->PendingOffers();
    if (!offers.empty()) sid = offers[0].SessionID;
    return !sid.empty() && shown("accept-" + sid);
  }, 120000)) << "no offer sheet";
  click("accept-" + sid);

  ASSERT_TRUE(WaitUntil([&] { return completedHistory(false); }, 120000))
      << "the receive did not complete";
  ASSERT_TRUE(WaitUntil([&] { return !engine_->ReceivedTexts().empty(); }, 20000)) << "no text card";
  const auto text = engine_->ReceivedTexts().front();
  // The card is built even while the finished transfer's stage still covers the list.
  ASSERT_TRUE(WaitUntil([&] { return find("rx-text-body-" + text.ID) != nullptr; })) << "no card for the text";
  tell("text", find("rx-text-body-" + text.ID)->property("text").toString().toStdString());
}

TEST_F(LinuxInterop, SendsAFolderFromTheSendScreen) {
  // The other side's receiver, as discovery would list it.
  qt::NearbyPeer peer;
  peer.ID = "linux";
  peer.Name = "Linux receiver";
  peer.Platform = "linux";
  peer.Host = "127.0.0.1";
  peer.Port = static_cast<std::uint16_t>(std::stoi(given("port")));
  peer.CertSHA256 = given("fingerprint");
  peer.SupportsBatch = true;
  app_->selectTab("send");
  app_->model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{{peer}}));
  app_->refresh();

  app_->send()->addLocalPaths({QString::fromStdString(given("folder"))});
  ASSERT_TRUE(WaitUntil([&] { return app_->send()->controller().Drafts().size() == 1; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-linux"); }));
  click("send-peer-linux");
  ASSERT_TRUE(WaitUntil([&] { return completedHistory(true); }, 180000))
      << app_->send()->controller().Snapshot().status;
  tell("sent", app_->send()->controller().Snapshot().status);
}

}  // namespace
}  // namespace kestrava::desktop
