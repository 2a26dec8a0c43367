// The Settings tab in process (offscreen) against a real engine: the device name saved by Enter
// in its stored form, switches and theme written to the settings file and read back by a fresh
// engine, the language picker switching the whole interface and keeping the choice for the next
// start, the trusted devices and their removal, the setting-info modal and the About rows.
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "window_fixture.hpp"
#include "common/version.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/history_screen.hpp"
#include "desktop/language_choice.hpp"
#include "desktop/settings_screen.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"

namespace kestrava::desktop {
namespace {

namespace qt = quicktransfer;
using windowtest::WaitUntil;

// Drives one tab with simulated clicks and keys and checks the outcome on up to three sides: the
// items in the scene, the app object's getters and the engine's settings. The inherited fixture
// starts engine and window, and SetUp then presses the tab's shortcut, so each test begins with
// Settings active. Items are looked up by object name when they are needed, and results that
// arrive through the event loop are polled with WaitUntil before they are asserted.
class SettingsWindowTest : public windowtest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the key
    // press would go to a window that was never created.
    if (HasFatalFailure()) return;
    key(Qt::Key_4);
    ASSERT_EQ(app_->activeTab(), "settings");
  }

  SettingsScreen& settings() { return *app_->settings(); }

  // A missing item yields a marker text naming the key, so the comparison fails readably instead
  // of dereferencing null.
  QString Text(const std::string& key) {
    QQuickItem* item = find(key);
    return item ? item->property("text").toString() : QString("<missing " + QString::fromStdString(key) + ">");
  }

  // Emits the picker's activated signal with the index, so its handler runs without a popup being
  // opened and an entry being hit by mouse.
  void Choose(const char* select, int index) {
    QQuickItem* combo = find(select);
    ASSERT_NE(combo, nullptr) << select;
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
  }
};

TEST_F(SettingsWindowTest, NameSwitchesAndThemeAreStoredAndReadBackByAFreshEngine) {
  QQuickItem* input = find("input-device-name");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->property("text").toString(), "desk-host");
  click(input);
  // Selects the old text, so the typing replaces "desk-host" instead of being inserted into it.
  key(Qt::Key_A);
  // Blanks at both ends must be trimmed, while the one between the words has to survive.
  for (const char* c = "  Desk Two  "; *c; ++c) QTest::keyClick(win_, *c);
  key(Qt::Key_Return, Qt::NoModifier);
  EXPECT_EQ(app_->deviceNameInput(), "Desk Two") << "the stored, trimmed name comes back";
  EXPECT_EQ(input->property("text").toString(), "Desk Two");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Device name updated"; }));

  // A refused name leaves the typing as it is and says why.
  click(input);
  key(Qt::Key_A);
  // Empties the selected field, so the button submits a name with no characters.
  key(Qt::Key_Delete, Qt::NoModifier);
  click("btn-save-name");
  // The wait accepts any text other than the success message, which a cleared toast would satisfy
  // too; the next check rules that out.
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() != "Device name updated"; }));
  EXPECT_FALSE(app_->toastText().isEmpty());
  EXPECT_EQ(app_->deviceNameInput(), "");
  EXPECT_EQ(engine_->Settings().DeviceName, "Desk Two");

  // The starting state is asserted first, because a click only toggles: from on, it must lead to
  // off.
  ASSERT_TRUE(find("sw-close-to-tray")->property("checked").toBool());
  click("sw-close-to-tray");
  EXPECT_FALSE(engine_->Settings().CloseToTray);
  ASSERT_TRUE(find("sw-trusted-autosave")->property("checked").toBool());
  click("sw-trusted-autosave");
  EXPECT_FALSE(engine_->Settings().TrustedAutoSave);
  EXPECT_FALSE(find("sw-trusted-autosave")->property("checked").toBool());
  click("seg-theme-2");
  EXPECT_EQ(app_->themeIndex(), 2);

  // A change made elsewhere (the tray's quick-save item) shows at once.
  ASSERT_TRUE(engine_->SetTrustedAutoSave(true));
  EXPECT_TRUE(WaitUntil([&] { return find("sw-trusted-autosave")->property("checked").toBool(); }));

  // Flush writes pending settings to disk and Close ends the engine before its directory is opened
  // again. TearDown calls Close a second time, so Close must tolerate that.
  ASSERT_TRUE(engine_->Flush());
  link_->Close();
  auto fresh = qt::OpenConfigReadOnly(
      tmp_ / "desk", testsupport::LoopbackEngineEnvironment(tmp_ / "desk", "desk-host"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  const qt::Settings stored = (*fresh)->Settings();
  EXPECT_EQ(stored.DeviceName, "Desk Two");
  EXPECT_FALSE(stored.CloseToTray);
  // The last change wins: the click turned the switch off, then the direct engine call turned it
  // on again.
  EXPECT_TRUE(stored.TrustedAutoSave);
  // Segment index 2 is stored as the word "dark", not as a number.
  EXPECT_EQ(stored.ThemeMode, "dark");
}

TEST_F(SettingsWindowTest, HongKongChineseSwitchesEverythingAndIsKeptForTheNextStart) {
  const QStringList labels = settings().languageLabels();
  ASSERT_EQ(labels.size(), 43);
  EXPECT_EQ(labels.front(), "Follow System");
  EXPECT_EQ(settings().languageChoice(), "Follow System");
  // The entry is found by its own name, so its position may change. indexOf gives -1 for a missing
  // entry and 0 is "Follow System", so the check for more than 0 rejects both.
  const int hk = labels.indexOf(QString::fromUtf8("繁體中文（香港）"));
  ASSERT_GT(hk, 0);

  Choose("sel-language", hk);
  EXPECT_EQ(app_->language(), "zh-Hant-HK");
  // The root item's name carries the language, so its appearance shows that the interface has
  // switched before its labels are read.
  ASSERT_TRUE(WaitUntil([&] { return find("root-zh-Hant-HK") != nullptr; }));
  EXPECT_EQ(settings().languageChoice(), QString::fromUtf8("繁體中文（香港）"));
  EXPECT_EQ(find("snav-history")->property("label").toString().toStdString(),
            locales::FormatMessage("zh-Hant-HK", "navHistory"));
  // Guards the check above: if the lookup fell back to English, both sides would agree on
  // "History" and prove nothing.
  EXPECT_NE(locales::FormatMessage("zh-Hant-HK", "navHistory"), "History");
  // The expected text comes from "zh-Hant", so for this label the Hong Kong interface must use the
  // general Traditional Chinese wording.
  EXPECT_EQ(find("seg-theme-1")->property("text").toString().toStdString(),
            locales::FormatMessage("zh-Hant", "themeLight"));
  // Read from the history screen, to show that texts outside the Settings tab follow the choice
  // too.
  EXPECT_EQ(app_->history()->deleteChoiceTexts().at(3), QString::fromUtf8("連同檔案移入廢紙簍"));
  // The web pages get their own language tag: "zh-Hant-HK" in the interface becomes "zh-Hans" in
  // the link.
  EXPECT_EQ(settings().aboutURL("/terms"), "https://kestrava.example/terms?lang=zh-Hans");

  // The next start reads the choice back.
  EXPECT_EQ(StoredLanguageChoice(engine_->ConfigDir()), "zh-Hant-HK");
  EXPECT_EQ(StartupInterfaceLanguage(engine_->ConfigDir()), "zh-Hant-HK");

  // Following the system again forgets the choice; the picker shows its own first entry.
  Choose("sel-language", 0);
  EXPECT_TRUE(StoredLanguageChoice(engine_->ConfigDir()).isEmpty());
  EXPECT_EQ(settings().languageChoice(), settings().languageLabels().front());
  // Only the part before the tag is compared, since the language followed now depends on the
  // system running the test.
  EXPECT_EQ(settings().aboutURL("/privacy").startsWith("https://kestrava.example/privacy?lang="), true);
}

TEST_F(SettingsWindowTest, TrustedDevicesAreListedAndRemovingTheLastShowsTheEmptyLine) {
  EXPECT_TRUE(shown("trusted-empty"));
  EXPECT_EQ(Text("trusted-empty"), "No trusted devices");
  // Each identifier has 8 + 56 = 64 characters, and the first eight are what the row shows after
  // the "#".
  const std::string tablet = "0123abcd" + std::string(56, 'e');
  const std::string pc = "fedc9876" + std::string(56, 'f');
  ASSERT_TRUE(engine_->TrustPeer(tablet, "Tablet", "iPadOS"));
  // With an empty platform the detail line drops the separator as well, leaving just "#fedc9876".
  ASSERT_TRUE(engine_->TrustPeer(pc, "Work PC", ""));
  ASSERT_TRUE(WaitUntil([&] { return shown("trusted-row-" + tablet) && shown("trusted-row-" + pc); }));
  EXPECT_FALSE(shown("trusted-empty"));
  EXPECT_EQ(Text("trusted-detail-" + tablet), "iPadOS · #0123abcd");
  EXPECT_EQ(Text("trusted-detail-" + pc), "#fedc9876");
  // In the stored order, once the column has placed the rows it has just been given.
  EXPECT_TRUE(WaitUntil([&] { return find("trusted-row-" + tablet)->y() < find("trusted-row-" + pc)->y(); }));

  click("btn-untrust-" + tablet);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Removed Tablet from trusted devices"; }));
  // Asks find rather than shown, because find also returns invisible items: the row has to leave
  // the scene, not merely be hidden.
  ASSERT_TRUE(WaitUntil([&] { return find("trusted-row-" + tablet) == nullptr; }));
  EXPECT_FALSE(engine_->IsPeerTrusted(tablet));
  click("btn-untrust-" + pc);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Removed Work PC from trusted devices"; }));
  EXPECT_TRUE(WaitUntil([&] { return shown("trusted-empty"); }));
  EXPECT_TRUE(engine_->TrustedPeers().empty());
}

TEST_F(SettingsWindowTest, SettingInfoShowsParagraphsAndAboutShowsTheVersion) {
  click("btn-info-trusted-autosave");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-close-setting-info"); }));
  EXPECT_EQ(settings().settingInfoTitle(), "Auto-Save from Trusted Devices");
  const QStringList paragraphs = settings().settingInfoParagraphs();
  ASSERT_EQ(paragraphs.size(), 2);
  EXPECT_TRUE(paragraphs[0].startsWith("Only cryptographically verified trusted devices"));
  EXPECT_TRUE(paragraphs[1].startsWith("To add a device, star it on the Send tab"));
  // Paragraph items are numbered from zero, so suffix 1 is the second paragraph.
  EXPECT_EQ(Text("setting-info-paragraph-1"), paragraphs[1]);
  click("btn-close-setting-info");
  // Waits for the state and the visible button alike, as a modal still on screen could take the
  // next click.
  EXPECT_TRUE(WaitUntil([&] { return !settings().settingInfoOpen() && !shown("btn-close-setting-info"); }));

  click("btn-info-tray");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-close-setting-info"); }));
  EXPECT_EQ(settings().settingInfoTitle(), "Minimize to System Tray");
  EXPECT_EQ(settings().settingInfoParagraphs(),
            QStringList({"Keep Kestrava running in the menu bar / system tray when closing the window"}));
  key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(WaitUntil([&] { return !settings().settingInfoOpen(); })) << "Escape dismisses it";

  // The build's one version number, the same that the packages carry.
  EXPECT_EQ(find("setting-version")->property("subtitle").toString(),
            QString::fromUtf8(common::kAppVersion.data(), common::kAppVersion.size()));
  EXPECT_EQ(settings().aboutURL("/terms"), "https://kestrava.example/terms?lang=en");
  EXPECT_EQ(settings().aboutURL("/privacy"), "https://kestrava.example/privacy?lang=en");
  EXPECT_EQ(settings().saveFolderSubtitle(), "desk/Downloads");
}

}  // namespace
}  // namespace kestrava::desktop
