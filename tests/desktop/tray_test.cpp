// The tray: its two texts and their precedence, its menu (ids, order, labels, check mark and
// actions) against a real engine, the labels following the language, and a start with "--tray"
// on a desktop without a tray.
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "desktop/system_tray.hpp"
#include "desktop/tray_labels.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;

// Checks the tray at three levels: the label functions on plain facts, the SystemTray object on
// the fixture's app and engine, and the real program as a child process. The object tests change
// the engine or the app, call syncState, and then read menu and tooltip. Window actions are
// replaced by counters, so triggering an entry opens nothing and does not quit the test.
TEST(TrayLabelsTest, PendingOffersShowInTheStatusOnlyAndNoLanMeansWaiting) {
  struct Case {
    std::size_t pending;
    bool lan;
    const char* status;
    const char* tooltip;
  };
  for (const Case& c : {
           Case{2, true, "Desk · 2 Pending Request(s)", "Kestrava \u2014 Desk · Ready (#53317)"},
           Case{0, true, "Desk · Ready (#53317)", "Kestrava \u2014 Desk · Ready (#53317)"},
           Case{1, false, "Desk · 1 Pending Request(s)", "Kestrava \u2014 Desk · Waiting for Wi\u2011Fi"},
           Case{0, false, "Desk · Waiting for Wi\u2011Fi", "Kestrava \u2014 Desk · Waiting for Wi\u2011Fi"},
       }) {
    // Waiting requests take the place of the connection state in the status, even without a LAN,
    // while the tooltip ignores them. With 1 pending and no LAN the status counts the request and
    // the tooltip says "Waiting".
    const TrayFacts f{"Desk", c.pending, c.lan, 53317};
    EXPECT_EQ(TrayStatusLabel("en", f), c.status);
    EXPECT_EQ(TrayTooltipLabel("en", f), c.tooltip);
  }
}

class TrayTest : public windowtest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    tray_ = std::make_unique<SystemTray>(
        *app_, *link_,
        SystemTray::WindowActions{[this] { ++calls_["open"]; }, [this] { ++calls_["toggle"]; },
                                  [this] { ++calls_["send"]; }, [this] { ++calls_["quit"]; }});
  }
  void TearDown() override {
    // The tray was built on references to the app and the link, so it has to go before the base
    // class destroys them.
    tray_.reset();
    WindowFixture::TearDown();
  }
  // Finds an entry by its object name, which stays the same when the language changes; the result
  // is null if there is none.
  QAction* item(const char* id) const { return tray_->menu()->findChild<QAction*>(id); }

  std::unique_ptr<SystemTray> tray_;
  // A counter comes into being on its first call, so comparing the whole map also proves that no
  // other action ran.
  std::map<std::string, int> calls_;
};

TEST_F(TrayTest, MenuHasItsItemsInOrderWithTheirLabels) {
  std::vector<std::string> ids;
  // Separators become "-", so one comparison covers both the order and the grouping.
  for (QAction* a : tray_->menu()->actions()) ids.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  EXPECT_EQ(ids, (std::vector<std::string>{"tray-status", "-", "tray-open", "tray-send", "tray-quicksave",
                                           "tray-folder", "-", "tray-quit"}));
  // The first entry only informs and cannot be chosen.
  EXPECT_FALSE(item("tray-status")->isEnabled());
  EXPECT_EQ(item("tray-open")->text(), "Open Kestrava");
  EXPECT_EQ(item("tray-send")->text(), "Send Files…");
  EXPECT_EQ(item("tray-quicksave")->text(), "Auto-Save from Trusted Devices");
  EXPECT_EQ(item("tray-folder")->text(), "Open Save Folder");
  EXPECT_EQ(item("tray-quit")->text(), "Quit Kestrava");
  const std::string device = engine_->Settings().DeviceName;
  const TrayFacts f = tray_->facts();
  // The expected text is built from the tray's own facts, so the test need not know the device
  // name or the port in advance.
  EXPECT_EQ(item("tray-status")->text().toStdString(), TrayStatusLabel("en", f));
  EXPECT_EQ(tray_->icon()->toolTip().toStdString(), TrayTooltipLabel("en", f));
  EXPECT_EQ(tray_->icon()->objectName(), "kestrava-tray");
  // actualSize may return less than was asked for but never more, so getting 32 back shows that
  // the icon has an image large enough.
  const QSize size = tray_->icon()->icon().actualSize(QSize(32, 32));
  EXPECT_EQ(size, QSize(32, 32));
}

TEST_F(TrayTest, ItemsCallTheirActionsAndALeftClickToggles) {
  item("tray-open")->trigger();
  item("tray-send")->trigger();
  item("tray-quit")->trigger();
  // Emits the icon's signal in place of a real click, which an offscreen desktop cannot deliver.
  // Trigger is the plain click that toggles the window; Context must not.
  emit tray_->icon()->activated(QSystemTrayIcon::Trigger);
  emit tray_->icon()->activated(QSystemTrayIcon::Context);  // the menu's own business
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"open", 1}, {"send", 1}, {"quit", 1}, {"toggle", 1}}));
}

TEST_F(TrayTest, QuickSaveFollowsAndChangesTheSetting) {
  QAction* quick = item("tray-quicksave");
  ASSERT_TRUE(quick->isCheckable());
  EXPECT_TRUE(engine_->Settings().TrustedAutoSave);
  EXPECT_TRUE(quick->isChecked());
  quick->trigger();  // unchecks, then reports
  EXPECT_FALSE(engine_->Settings().TrustedAutoSave);
  EXPECT_FALSE(quick->isChecked());
  // Flush reports whether the changed setting could be written, not only changed in memory.
  ASSERT_TRUE(engine_->Flush().has_value()) << "persisted";
  // A change made elsewhere shows at the next refresh.
  ASSERT_TRUE(engine_->SetTrustedAutoSave(true).has_value());
  tray_->syncState();
  EXPECT_TRUE(quick->isChecked());
}

TEST_F(TrayTest, TwoWaitingOffersShowInTheStatusButNotTheTooltip) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  std::vector<qt::SendHandle> sends;
  for (const char* t : {"one", "two"}) {
    auto d = qt::PrepareTextDraftItem(t);
    ASSERT_TRUE(d.has_value());
    // The peer sends to this test's own engine over loopback. The handles are kept because nobody
    // answers the offers, and they are cancelled at the end.
    sends.push_back(phone->Send(qt::SendRequest{{*d}, OwnTarget(), "Phone"}));
  }
  // The tray shows what the app record's model has taken from the engine's events.
  ASSERT_TRUE(WaitUntil([&] { return engine_->PendingOffers().size() == 2 && app_->pendingOffers() == 2; }));
  tray_->syncState();
  const std::string device = engine_->Settings().DeviceName;
  // The count replaces the connection state after the device name.
  EXPECT_EQ(item("tray-status")->text().toStdString(), device + " · 2 Pending Request(s)");
  EXPECT_EQ(tray_->icon()->toolTip().toStdString(), TrayTooltipLabel("en", tray_->facts()));
  EXPECT_EQ(tray_->icon()->toolTip().toStdString().find("Pending"), std::string::npos);
  // Cancelled while the peer is still alive: its destructor closes the sending engine when the
  // test returns.
  for (auto& s : sends) s.Cancel();
}

TEST_F(TrayTest, ALanguageChangeRelabelsTheMenu) {
  app_->setLanguage("ar");
  tray_->syncState();
  for (auto [id, key] : {std::pair{"tray-open", "trayOpen"}, std::pair{"tray-send", "traySendFiles"},
                         std::pair{"tray-quicksave", "settingTrustedAutoSave"},
                         std::pair{"tray-folder", "trayOpenSaveFolder"}, std::pair{"tray-quit", "trayQuit"}}) {
    const std::string ar = locales::FormatMessage("ar", key);
    // Without this an untranslated key would pass, since the menu and the lookup would both give
    // the English text.
    EXPECT_NE(ar, locales::FormatMessage("en", key)) << key;
    EXPECT_EQ(item(id)->text().toStdString(), ar) << id;
  }
  // Arabic is written from right to left, so the menu itself has to be mirrored, not only its
  // labels.
  EXPECT_EQ(tray_->menu()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(tray_->icon()->toolTip().toStdString(), TrayTooltipLabel("ar", tray_->facts()));
  app_->setLanguage("en");
}

TEST_F(TrayTest, DestroyRemovesTheIconOnce) {
  // A QPointer turns null when its object is deleted. The tray lets go of the icon at once, but
  // the deletion may need the event loop, hence the wait at the end.
  QPointer<QSystemTrayIcon> icon = tray_->icon();
  tray_->destroy();
  EXPECT_EQ(tray_->icon(), nullptr);
  // A second call must do nothing, and so must a refresh without an icon.
  tray_->destroy();
  tray_->syncState();  // nothing to refresh
  EXPECT_TRUE(WaitUntil([&] { return icon.isNull(); }));
}

TEST(TrayStartTest, WithoutATrayTheProgramLogsItAndKeepsRunning) {
  KESTRAVA_REQUIRE_ISOLATION();  // the real program announces itself
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
  testsupport::TempDir tmp;
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Configuration and home point into the temporary directory, so the program neither reads nor
  // changes the user's own settings.
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((tmp.path() / "config").string()));
  env.insert("HOME", QString::fromStdString(tmp.path().string()));
  run.setProcessEnvironment(env);
  run.start(KESTRAVA_DESKTOP_BINARY, {"--tray"});
  ASSERT_TRUE(run.waitForStarted(10000));
  QString err;
  const bool logged = WaitUntil([&] {
    // Output arrives in pieces, so it is collected: the message searched for may be split between
    // two reads.
    err += QString::fromUtf8(run.readAllStandardError());
    return err.contains("system tray unavailable: ");
  }, 20000);
  EXPECT_TRUE(logged) << err.toStdString();
  // With the multiline option ^ and $ match at each line, so the entry is found among other
  // output, and it must begin with its date and time.
  EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d system tray unavailable: .+$",
                                 QRegularExpression::MultilineOption)
                  .match(err)
                  .hasMatch())
      << err.toStdString();
  EXPECT_EQ(run.state(), QProcess::Running) << "the program runs on without a tray";
  // Asks the program to end first and kills it only after ten seconds, so that no child is left
  // behind.
  run.terminate();
  if (!run.waitForFinished(10000)) {
    run.kill();
    run.waitForFinished(5000);
  }
}

}  // namespace
}  // namespace kestrava::desktop
