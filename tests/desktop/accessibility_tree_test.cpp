// What a screen reader finds, screen state by screen state: every text each state shows is in the
// accessibility tree with the role that fits (titles as headings, body texts as static text, rows
// as list items, the QR symbol as an image, progress as a progress bar with its range), and the
// check itself fails on a text that has no role. In process, offscreen, against real engines.
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "accessibility_tree.hpp"
#include "common/format_bytes.hpp"
#include "desktop/history_screen.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/settings_screen.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/netns.hpp"
#include "support/engine/seeded_history.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::SpokenNode;
using windowtest::WaitUntil;

// The history record of a send that broke off before the window started (see seedAKeptSend).
constexpr const char* kKeptID = "5a0f3c2e-8b1d-4e6f-9a7b-2c3d4e5f6a7b";

// A text the state must show to a reader, with its role.
struct Spoken {
  QAccessible::Role role;
  QString name;
};

class ScreenReaderTest : public windowtest::WindowFixture {
 protected:
  static void SetUpTestSuite() { QAccessible::setActive(true); }

  fs::path downloads() const { return tmp_ / "desk" / "Downloads"; }

  std::vector<qt::DraftItem> files(const std::string& dirName, const std::vector<std::string>& names,
                                   std::size_t size = 0) {
    std::vector<qt::DraftItem> drafts;
    const fs::path dir = tmp_ / dirName;
    fs::create_directories(dir);
    for (const std::string& n : names) {
      std::ofstream(dir / n) << (size ? std::string(size, 'k') : n);
      auto d = qt::PrepareDraftItem((dir / n).string());
      EXPECT_TRUE(d.has_value()) << d.error().Text();
      if (d) drafts.push_back(std::move(*d));
    }
    return drafts;
  }

  qt::SendHandle sendFrom(PeerEngine& peer, std::vector<qt::DraftItem> drafts) {
    return peer->Send(qt::SendRequest{std::move(drafts), OwnTarget(), "Phone"});
  }

  QString textOf(const std::string& key) const {
    QQuickItem* item = find(key);
    return item ? item->property("text").toString() : QString();
  }

  // Every expected text is spoken with its role, and nothing shown is left unspoken.
  void expectSpoken(const std::vector<Spoken>& expected) {
    // A state's last changes are laid out and painted before it is read.
    QTest::qWait(300);
    const std::vector<SpokenNode> tree = windowtest::SpokenTree(win_);
    for (const Spoken& e : expected)
      EXPECT_NE(windowtest::FindSpoken(tree, e.role, e.name), nullptr)
          << "no node of role " << static_cast<int>(e.role) << " named '" << e.name.toStdString()
          << "' in:\n" << windowtest::Describe(tree);
    const auto gaps = windowtest::UnspokenTexts(win_);
    EXPECT_TRUE(gaps.empty()) << "shown but not in the tree:\n" << windowtest::Describe(gaps);
  }

  std::unique_ptr<testsupport::TestLan> lan_;
  PeerEngine peer_;
  qt::SendHandle send_;
};

class ScreenStateTest;

// One screen state: how to reach it, and what it must say.
struct StateRow {
  const char* name;
  std::function<std::vector<Spoken>(ScreenStateTest&)> reach;
  // Issuing a connection code needs a LAN address: a test host in a private namespace.
  bool needsLan = false;
  // What the window's configuration folder holds before its engine starts.
  std::function<void(const fs::path&)> seed = {};
};

void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

class ScreenStateTest : public ScreenReaderTest, public ::testing::WithParamInterface<StateRow> {
 public:
  void SeedConfig(const fs::path& configDir) override {
    if (GetParam().seed) GetParam().seed(configDir);
  }
  // The table's rows reach into the fixture.
  using ScreenReaderTest::downloads;
  using ScreenReaderTest::files;
  using ScreenReaderTest::find;
  using ScreenReaderTest::sendFrom;
  using ScreenReaderTest::shown;
  using ScreenReaderTest::textOf;
  using ScreenReaderTest::click;
  using ScreenReaderTest::StartPeer;
  using ScreenReaderTest::OwnTarget;
  using ScreenReaderTest::app_;
  using ScreenReaderTest::engine_;
  using ScreenReaderTest::lan_;
  using ScreenReaderTest::peer_;
  using ScreenReaderTest::send_;
  using ScreenReaderTest::tmp_;
  using ScreenReaderTest::win_;
};

std::vector<Spoken> offerWithSixItemsAndAConflict(ScreenStateTest& t) {
  fs::create_directories(t.downloads());
  std::ofstream(t.downloads() / "c.txt") << "already here";
  t.peer_.engine = std::move(t.StartPeer("phone").engine);
  t.send_ = t.sendFrom(t.peer_, t.files("phone-files", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}));
  std::string sid;
  EXPECT_TRUE(WaitUntil([&] {
    const QVariantList offers = t.app_->receive()->offers();
    if (offers.size() != 1) return false;
    sid = offers[0].toMap()["sessionID"].toString().toStdString();
    return t.shown("conflict-seg-" + sid);
  }));
  return {
      {QAccessible::Heading, "Phone wants to send"},
      {QAccessible::StaticText, "6 item(s) · 30 B"},
      {QAccessible::ListItem, "a.txt, 5 B"},
      {QAccessible::ListItem, "e.txt, 5 B"},
      {QAccessible::StaticText, "+1 more items"},
      {QAccessible::StaticText, "1 file name conflict(s)"},
      {QAccessible::RadioButton, "Keep Both"},
      {QAccessible::RadioButton, "Replace"},
      {QAccessible::StaticText, "TLS 1.3"},
      {QAccessible::Button, "Decline"},
  };
}

std::vector<Spoken> receivedText(ScreenStateTest& t) {
  t.peer_.engine = std::move(t.StartPeer("phone").engine);
  // Trusted: the text is saved at once and shown as a card.
  EXPECT_TRUE(t.engine_->TrustPeer(t.peer_->Identity()->CertSHA256Hex(), "Phone", "Android"));
  auto text = qt::PrepareTextDraftItem("Meet at the north gate at five");
  EXPECT_TRUE(text.has_value());
  t.send_ = t.sendFrom(t.peer_, {*text});
  QString id;
  EXPECT_TRUE(WaitUntil([&] {
    const QVariantList texts = t.app_->receive()->texts();
    if (texts.size() != 1) return false;
    id = texts[0].toMap()["id"].toString();
    return t.shown("rx-text-" + id.toStdString());
  }));
  const QVariantMap entry = t.app_->receive()->texts().value(0).toMap();
  return {
      {QAccessible::Heading, entry["sender"].toString()},
      {QAccessible::StaticText, entry["time"].toString()},
      {QAccessible::StaticText, "Meet at the north gate at five"},
      {QAccessible::Button, "Copy Text"},
  };
}

std::vector<Spoken> codeModalWithAPin(ScreenStateTest& t) {
  std::string error;
  t.lan_ = testsupport::TestLan::Create(1, &error);
  EXPECT_TRUE(t.lan_) << error;
  if (!t.lan_) return {};
  testsupport::TestLan* lan = t.lan_.get();
  t.app_->receive()->setWorkRunner([lan](std::function<void()> job) { lan->RunIn(0, job); });
  t.click("show-conn-code");
  EXPECT_TRUE(WaitUntil([&] { return t.shown("code-pin"); }));
  const QString pin = t.textOf("code-pin");  // "123 456"
  QString spoken;
  for (int i = 0; i < pin.size(); ++i) {
    if (pin[i] == ' ') continue;
    if (!spoken.isEmpty()) spoken += (i > 0 && pin[i - 1] == ' ') ? ", " : " ";
    spoken += pin[i];
  }
  return {
      {QAccessible::Dialog, "Connection Code"},
      {QAccessible::Heading, "Connection Code"},
      {QAccessible::StaticText, t.app_->t("modalConnCodeHint")},
      {QAccessible::StaticText, spoken},
      {QAccessible::Graphic, "Connection Code"},
      {QAccessible::Button, "Copy Code"},
  };
}

// The laptop (`t.peer_`), listed nearby, and `file` sent to it from the Send tab.
void sendToTheLaptop(ScreenStateTest& t, const fs::path& file) {
  qt::NearbyPeer p;
  p.ID = "p1";
  p.Name = "Laptop";
  p.Platform = "Linux";
  p.Host = "127.0.0.1";
  p.Port = t.peer_->ReceiverPort();
  p.CertSHA256 = t.peer_->Identity()->CertSHA256Hex();
  p.SupportsBatch = true;
  t.app_->model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{{p}}));
  t.app_->refresh();
  t.app_->selectTab("send");
  t.app_->send()->addLocalPaths({QString::fromStdString(file.string())});
  EXPECT_TRUE(WaitUntil([&] { return t.app_->send()->drafts().size() == 1 && t.shown("send-peer-p1"); }));
  t.app_->send()->sendToPeer("p1");
}

std::vector<Spoken> runningSend(ScreenStateTest& t) {
  t.peer_.engine = std::move(t.StartPeer("laptop").engine);
  // The laptop trusts this device: it saves at once, and the bytes flow.
  EXPECT_TRUE(t.peer_->TrustPeer(t.engine_->Identity()->CertSHA256Hex(), "desk", "linux"));
  const fs::path big = t.tmp_ / "out" / "big.bin";
  fs::create_directories(big.parent_path());
  std::ofstream(big).close();
  fs::resize_file(big, std::int64_t{1} << 30);
  sendToTheLaptop(t, big);
  EXPECT_TRUE(WaitUntil([&] { return t.textOf("outbound-status") == "Sending to Laptop…"; }, 30000));
  return {
      {QAccessible::Heading, t.textOf("outbound-title")},
      {QAccessible::StaticText, "Sending to Laptop…"},
      {QAccessible::ProgressBar, "Transfer progress"},
      {QAccessible::StaticText, "big.bin"},
      {QAccessible::Button, "Cancel"},
  };
}

// A send to a laptop that has not answered the offer yet; then the engine's word that the
// connection broke and is being retried, and that the receiver kept 40 % (fed as the engine's
// events, since the laptop here never breaks).
std::string waitingSend(ScreenStateTest& t) {
  t.peer_.engine = std::move(t.StartPeer("laptop").engine);
  const fs::path file = t.tmp_ / "out" / "video.mov";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(1000, 'v');
  sendToTheLaptop(t, file);
  EXPECT_TRUE(WaitUntil(
      [&] { return t.app_->send()->controller().Snapshot().phase == qt::SendState::kWaiting; }, 20000));
  return t.app_->send()->controller().CurrentSendID();
}

void feedSendState(ScreenStateTest& t, const std::string& id, qt::SendState state, int attempt,
                   std::int64_t resumedAt) {
  qt::SendStateChanged e{id, state, "Laptop", 1000};
  e.attempt = attempt;
  e.resumedAt = resumedAt;
  const std::vector<qt::EngineEvent> events = {qt::EngineEvent(e)};
  t.app_->model().Apply(events);
  t.app_->context().dispatch(events);
  t.app_->context().announceRedrawn();
}

std::vector<Spoken> reconnectingSend(ScreenStateTest& t) {
  const std::string id = waitingSend(t);
  feedSendState(t, id, qt::SendState::kSending, 0, 0);
  feedSendState(t, id, qt::SendState::kReconnecting, 2, 0);
  EXPECT_TRUE(WaitUntil([&] { return t.textOf("outbound-status") == "Reconnecting… (attempt 2)"; }));
  return {
      {QAccessible::StaticText, "Reconnecting… (attempt 2)"},
      {QAccessible::ProgressBar, "Transfer progress"},
      {QAccessible::Button, "Cancel"},
  };
}

// The send on the stage ends interrupted (the engine's word, fed as its event, since the laptop
// here never breaks), and its record is the kept one: the stage offers to go on later.
std::vector<Spoken> interruptedSendThatCanGoOn(ScreenStateTest& t) {
  const std::string id = waitingSend(t);
  feedSendState(t, id, qt::SendState::kSending, 0, 0);
  qt::TransferEnded end;
  end.id = id;
  end.historyID = kKeptID;
  end.direction = qt::Direction::kOutbound;
  end.peerName = "Laptop";
  end.state = qt::HistoryState::kInterrupted;
  end.reason = "connection reset by peer";
  end.error = common::Error(end.reason);
  const std::vector<qt::EngineEvent> events = {qt::EngineEvent(end)};
  t.app_->model().Apply(events);
  t.app_->context().dispatch(events);
  t.app_->context().announceRedrawn();
  EXPECT_TRUE(WaitUntil([&] { return t.shown("outbound-btn-resume"); }));
  return {
      {QAccessible::StaticText, t.app_->t("errSendOffline")},
      {QAccessible::Button, "Resume"},
      {QAccessible::Button, "Done"},
  };
}

std::vector<Spoken> resumedSend(ScreenStateTest& t) {
  const std::string id = waitingSend(t);
  feedSendState(t, id, qt::SendState::kReconnecting, 1, 0);
  feedSendState(t, id, qt::SendState::kSending, 1, 400);
  EXPECT_TRUE(WaitUntil([&] { return t.shown("outbound-resumed-at"); }));
  return {
      {QAccessible::StaticText, "Resumed at 40%"},
      {QAccessible::ProgressBar, "Transfer progress"},
      {QAccessible::Button, "Cancel"},
  };
}

// A send that broke off an hour ago, whose receiver keeps half of it for another hour.
void seedAKeptSend(const fs::path& configDir) {
  testsupport::SeededSend send;
  send.historyID = kKeptID;
  send.resumableUntilMilli = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
  const common::Status seeded = testsupport::SeedOnlyInterruptedSend(configDir, send);
  ASSERT_TRUE(seeded.has_value()) << seeded.error().Text();
}

std::vector<Spoken> historyWithAResumableSend(ScreenStateTest& t) {
  t.app_->selectTab("history");
  EXPECT_TRUE(WaitUntil([&] { return t.shown(std::string("resume-") + kKeptID); }));
  QQuickItem* row = t.find(std::string("hist-row-") + kKeptID);
  const QString detail = t.textOf(std::string("hist-detail-") + kKeptID);
  EXPECT_TRUE(detail.endsWith(" · Can be resumed")) << detail.toStdString();
  return {
      {QAccessible::ListItem, row->property("title").toString() + ", " + detail + ", " +
                                  t.textOf(std::string("hist-pill-") + kKeptID) + ", connection reset by peer"},
      {QAccessible::Button, "Resume"},
  };
}

std::vector<Spoken> historyWithABatch(ScreenStateTest& t) {
  t.peer_.engine = std::move(t.StartPeer("phone").engine);
  EXPECT_TRUE(t.engine_->TrustPeer(t.peer_->Identity()->CertSHA256Hex(), "Phone", "Android"));
  t.send_ = t.sendFrom(t.peer_, t.files("batch", {"one.txt", "two.txt", "three.txt"}, 2048));
  EXPECT_TRUE(t.send_.WaitFor(std::chrono::seconds(20)));
  t.app_->selectTab("history");
  std::string id;
  EXPECT_TRUE(WaitUntil([&] {
    const auto records = t.engine_->HistoryRecords();
    if (records.empty()) return false;
    id = records.front().ID;
    return t.shown("toggle-batch-" + id);
  }));
  t.click("toggle-batch-" + id);
  EXPECT_TRUE(WaitUntil([&] { return t.shown("sublist-" + id); }));
  QQuickItem* row = t.find("hist-row-" + id);
  const QString detail = t.textOf("hist-detail-" + id);
  const QString pill = t.textOf("hist-pill-" + id);
  return {
      {QAccessible::ListItem, row->property("title").toString() + ", " + detail + ", " + pill},
      {QAccessible::ListItem, "one.txt, " + QString::fromStdString(common::FormatBytes(2048))},
      {QAccessible::ListItem, "three.txt, " + QString::fromStdString(common::FormatBytes(2048))},
      {QAccessible::Button, "Collapse"},
      {QAccessible::RadioButton, "Received"},
  };
}

std::vector<Spoken> settingsWithTheLanguageListOpen(ScreenStateTest& t) {
  t.app_->selectTab("settings");
  EXPECT_TRUE(WaitUntil([&] { return t.shown("sel-language"); }));
  t.click("sel-language");
  QObject* popup = t.find("sel-language")->property("popup").value<QObject*>();
  EXPECT_TRUE(WaitUntil([&] { return popup && popup->property("opened").toBool(); }));
  const QStringList labels = t.app_->settings()->languageLabels();
  std::vector<Spoken> want = {
      {QAccessible::Heading, "General"},
      {QAccessible::StaticText, "Device Name"},
      {QAccessible::StaticText, "Appearance"},
      {QAccessible::ComboBox, "Language"},
  };
  // The entries in sight: the list builds only those.
  for (int i = 0; i < 4 && i < labels.size(); ++i) want.push_back({QAccessible::ListItem, labels[i]});
  return want;
}

std::vector<Spoken> radarWithATrustedDevice(ScreenStateTest& t) {
  const std::string trustedCert(64, 'a');
  EXPECT_TRUE(t.engine_->TrustPeer(trustedCert, "Pixel", "Android"));
  std::vector<qt::NearbyPeer> nearby = {
      {"p1", "Pixel", "127.0.0.1", 1, "Android", trustedCert, true, true},
      {"p2", "Work laptop", "127.0.0.1", 2, "Windows", std::string(64, 'b'), true, true},
  };
  t.app_->model().Apply(qt::EngineEvent{qt::NearbyDevicesChanged{nearby}});
  t.app_->receive()->update();
  EXPECT_TRUE(WaitUntil([&] { return t.shown("radar-peer-p2"); }));
  return {
      {QAccessible::Button, "Pixel, Trusted"},
      {QAccessible::Button, "Work laptop"},
      {QAccessible::Heading, QString::fromStdString(t.engine_->Settings().DeviceName)},
  };
}

std::vector<Spoken> sendWithNoDeviceNearby(ScreenStateTest& t) {
  t.app_->selectTab("send");
  EXPECT_TRUE(WaitUntil([&] { return t.shown("send-peers-empty"); }));
  return {
      {QAccessible::Heading, t.app_->t("emptyNearbyTitle")},
      {QAccessible::StaticText, t.app_->t("emptyNearbySubtitle")},
      {QAccessible::Heading, t.app_->t("sectionNearbyDevices")},
      {QAccessible::StaticText, t.app_->t("dropZoneTitle")},
  };
}

TEST_P(ScreenStateTest, EveryShownTextIsInTheTreeWithItsRole) {
  if (GetParam().needsLan) KESTRAVA_REQUIRE_ISOLATION();
  const std::vector<Spoken> expected = GetParam().reach(*this);
  if (HasFailure()) return;
  expectSpoken(expected);
  if (send_.Valid()) send_.Cancel();
}

INSTANTIATE_TEST_SUITE_P(
    States, ScreenStateTest,
    ::testing::Values(StateRow{"OfferWithSixItemsAndAConflict", offerWithSixItemsAndAConflict},
                      StateRow{"ReceivedText", receivedText},
                      StateRow{"CodeModalWithAPin", codeModalWithAPin, true},
                      StateRow{"RunningSend", runningSend},
                      StateRow{"ReconnectingSend", reconnectingSend},
                      StateRow{"ResumedSend", resumedSend},
                      StateRow{"HistoryWithABatch", historyWithABatch},
                      StateRow{"HistoryWithAResumableSend", historyWithAResumableSend, false, seedAKeptSend},
                      StateRow{"InterruptedSendThatCanGoOn", interruptedSendThatCanGoOn, false, seedAKeptSend},
                      StateRow{"SettingsWithTheLanguageListOpen", settingsWithTheLanguageListOpen},
                      StateRow{"RadarWithATrustedDevice", radarWithATrustedDevice},
                      StateRow{"SendWithNoDeviceNearby", sendWithNoDeviceNearby}),
    [](const ::testing::TestParamInfo<StateRow>& info) { return std::string(info.param.name); });

// What a reader is told without moving: each time the window's live region (a notification)
// shows, its accessible name. Offscreen there is no accessibility bridge to deliver Qt's events
// to; the AT-SPI check under Xvfb reads the same showing off the bus.
class AnnouncementTest : public ScreenReaderTest {
 protected:
  void SetUp() override {
    ScreenReaderTest::SetUp();
    if (HasFatalFailure()) return;
    QQuickItem* region = find("live-region");
    ASSERT_NE(region, nullptr);
    QObject::connect(region, &QQuickItem::visibleChanged, region, [this, region] {
      if (!region->isVisible()) return;
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(region);
      if (iface && iface->role() == QAccessible::Notification) heard_.push_back(iface->text(QAccessible::Name));
    });
  }
  bool wasHeard(const QString& text) const {
    return std::find(heard_.begin(), heard_.end(), text) != heard_.end();
  }
  std::string all() const {
    std::string out;
    for (const QString& h : heard_) out += "  '" + h.toStdString() + "'\n";
    return out;
  }

  std::vector<QString> heard_;
};

TEST_F(AnnouncementTest, ANewOfferAFinishedTransferAndAToastAreAnnouncedOnce) {
  peer_.engine = std::move(StartPeer("phone").engine);
  send_ = sendFrom(peer_, files("phone-files", {"a.txt"}));
  std::string sid;
  ASSERT_TRUE(WaitUntil([&] {
    const QVariantList offers = app_->receive()->offers();
    if (offers.size() != 1) return false;
    sid = offers[0].toMap()["sessionID"].toString().toStdString();
    return shown("accept-" + sid);
  }));
  EXPECT_TRUE(WaitUntil([&] { return wasHeard("Phone wants to send, 1 item(s) · 5 B"); })) << all();
  // Ticking trust rebuilds the sheet: the offer is not news again.
  click("trust-sender-" + sid);
  ASSERT_TRUE(WaitUntil([&] { return app_->receive()->offers().value(0).toMap()["trustTicked"].toBool(); }));
  QTest::qWait(200);
  EXPECT_EQ(std::count(heard_.begin(), heard_.end(), "Phone wants to send, 1 item(s) · 5 B"), 1) << all();

  click("accept-" + sid);
  ASSERT_TRUE(send_.WaitFor(std::chrono::seconds(20)));
  // The stage of the finished receive says so, and so does the toast of the trusted device.
  EXPECT_TRUE(WaitUntil([&] {
    for (const QString& h : heard_)
      if (h.startsWith("Received from Phone")) return true;
    return false;
  })) << all();
  EXPECT_TRUE(WaitUntil([&] { return wasHeard("Trusted Phone for automatic saving"); })) << all();
}

TEST_F(AnnouncementTest, AFailedSendIsAnnouncedAndProgressIsAProgressBar) {
  peer_.engine = std::move(StartPeer("laptop").engine);
  qt::NearbyPeer p;
  p.ID = "p1";
  p.Name = "Laptop";
  p.Platform = "Linux";
  p.Host = "127.0.0.1";
  p.Port = peer_->ReceiverPort();
  p.CertSHA256 = peer_->Identity()->CertSHA256Hex();
  p.SupportsBatch = true;
  app_->model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{{p}}));
  app_->refresh();
  app_->selectTab("send");
  app_->send()->dropped({}, "are you there?");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  app_->send()->sendToPeer("p1");
  ASSERT_TRUE(WaitUntil([&] { return textOf("outbound-status") == "Waiting for approval on Laptop…"; }));

  // While it waits the bar runs without a value; as a progress bar, with its range all the same.
  QTest::qWait(200);
  std::vector<SpokenNode> tree = windowtest::SpokenTree(win_);
  const SpokenNode* bar = windowtest::FindSpoken(tree, QAccessible::ProgressBar, "Connecting");
  if (!bar) bar = windowtest::FindSpoken(tree, QAccessible::ProgressBar, "Transfer progress");
  ASSERT_NE(bar, nullptr) << windowtest::Describe(tree);
  EXPECT_TRUE(bar->hasValue);
  EXPECT_EQ(bar->minimum, 0);
  EXPECT_EQ(bar->maximum, 1);

  // The laptop declines: the send fails, and that is announced.
  ASSERT_TRUE(WaitUntil([&] { return !peer_->PendingOffers().empty(); }));
  ASSERT_TRUE(peer_->Reject(peer_->PendingOffers().front().SessionID));
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-btn-done"); }, 20000));
  const QString status = textOf("outbound-status");
  EXPECT_TRUE(WaitUntil([&] {
    for (const QString& h : heard_)
      if (h.endsWith(status)) return true;
    return false;
  })) << "status '" << status.toStdString() << "', heard:\n" << all();

  // Finished, the bar holds its final value within its range.
  tree = windowtest::SpokenTree(win_);
  bar = windowtest::FindSpoken(tree, QAccessible::ProgressBar, "Transfer progress");
  ASSERT_NE(bar, nullptr) << windowtest::Describe(tree);
  EXPECT_GE(bar->current, bar->minimum);
  EXPECT_LE(bar->current, bar->maximum);
}

// The check is only worth something if a text without a role fails it.
TEST(ScreenReaderCheckTest, ATextWithoutARoleIsReportedAndOneWithARoleIsNot) {
  QAccessible::setActive(true);
  testsupport::TempDir tmp;
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    Window {
      width: 300; height: 200; visible: true
      Text { objectName: "bare"; text: "read by nobody" }
      Text { y: 40; text: "read as a label"; Accessible.role: Accessible.StaticText; Accessible.name: text }
      Rectangle {
        y: 80; width: 200; height: 40
        Accessible.role: Accessible.ListItem
        Accessible.name: "a row, 5 B"
        Text { objectName: "inside"; text: "5 B" }
      }
      Text { y: 140; text: "hidden"; visible: false }
      Text { y: 160; text: "transparent"; opacity: 0 }
    })",
                    QUrl::fromLocalFile((tmp.path() / "check.qml").string().c_str()));
  std::unique_ptr<QObject> root(component.create());
  ASSERT_NE(root, nullptr) << component.errorString().toStdString() << " status " << component.status();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto gaps = windowtest::UnspokenTexts(window);
  ASSERT_EQ(gaps.size(), 1u) << windowtest::Describe(gaps);
  EXPECT_EQ(gaps[0].text, "read by nobody");
  EXPECT_EQ(gaps[0].near, "bare");
}

}  // namespace
}  // namespace kestrava::desktop
