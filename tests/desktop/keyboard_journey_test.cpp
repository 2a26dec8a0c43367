// The window without a mouse: real key events only. Tab and Shift+Tab reach every control in
// reading order (mirrored right to left), each focused control is marked, and four journeys run
// end to end against real engines: accept an offer choosing Replace, send a text by connection
// code, find a History item by search and move it to the trash, change the language.
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "desktop/history_screen.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/send_screen.hpp"
#include "desktop/settings_screen.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/netns.hpp"
#include "support/engine/seeded_history.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;

class KeyboardTest : public windowtest::WindowFixture {
 protected:
  QString focused() const {
    QQuickItem* item = win_->activeFocusItem();
    return item ? item->objectName() : QString();
  }

  void press(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(win_, k, mods);
    QTest::qWait(30);
  }

  void type(const QString& text) {
    for (const QChar c : text) QTest::keyClick(win_, c.toLatin1());
    QTest::qWait(30);
  }

  // Presses Tab (or Shift+Tab) until the control with this key has the focus; false when it
  // never comes round.
  bool tabTo(const std::string& key, bool backward = false, int most = 80) {
    const QString want = QString::fromStdString(key);
    for (int i = 0; i < most; ++i) {
      if (focused() == want) return true;
      press(backward ? Qt::Key_Backtab : Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return focused() == want;
  }

  // The Tab stops of the shown window, in the order Tab reaches them, once round.
  std::vector<QQuickItem*> tabCycle(bool backward) {
    std::vector<QQuickItem*> stops;
    std::set<QQuickItem*> seen;
    for (int i = 0; i < 200; ++i) {
      press(backward ? Qt::Key_Backtab : Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
      QQuickItem* now = win_->activeFocusItem();
      if (!now || seen.count(now)) break;
      seen.insert(now);
      stops.push_back(now);
    }
    return stops;
  }

  fs::path downloads() const { return tmp_ / "desk" / "Downloads"; }

  std::vector<qt::DraftItem> files(const std::string& dirName,
                                   const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<qt::DraftItem> drafts;
    const fs::path dir = tmp_ / dirName;
    fs::create_directories(dir);
    for (const auto& [name, content] : named) {
      std::ofstream(dir / name) << content;
      auto d = qt::PrepareDraftItem((dir / name).string());
      EXPECT_TRUE(d.has_value()) << d.error().Text();
      if (d) drafts.push_back(std::move(*d));
    }
    return drafts;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Every control the shown screen offers, as Tab should find them.
void collectFocusable(QQuickItem* item, std::set<QQuickItem*>& out) {
  if (!item->isVisible() || !item->isEnabled() || item->opacity() <= 0.01) return;
  if (item->activeFocusOnTab()) out.insert(item);
  for (QQuickItem* child : item->childItems()) collectFocusable(child, out);
}

bool marksFocus(QQuickItem* item) {
  // Text fields and drop-downs mark focus with their border; everything else with its ring.
  if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit") || item->inherits("QQuickComboBox"))
    return true;
  std::vector<QQuickItem*> todo{item};
  while (!todo.empty()) {
    QQuickItem* i = todo.back();
    todo.pop_back();
    if (i->objectName() == "focus-ring" && i->isVisible()) return true;
    for (QQuickItem* c : i->childItems()) todo.push_back(c);
  }
  // A control's background and content hang below it as children too.
  return false;
}

struct TabOrderRow {
  const char* language;
  const char* tab;
  bool rightToLeft;
};

void PrintTo(const TabOrderRow& row, std::ostream* os) { *os << row.language << " " << row.tab; }

class TabOrderTest : public KeyboardTest, public ::testing::WithParamInterface<TabOrderRow> {};

TEST_P(TabOrderTest, TabReachesEveryControlInReadingOrderAndMarksIt) {
  const TabOrderRow& row = GetParam();
  app_->setLanguage(row.language);
  ASSERT_TRUE(WaitUntil([&] { return app_->rightToLeft() == row.rightToLeft; }));
  app_->selectTab(row.tab);
  QTest::qWait(300);

  const std::vector<QQuickItem*> forward = tabCycle(false);
  ASSERT_FALSE(forward.empty());
  std::set<QQuickItem*> shown;
  collectFocusable(win_->contentItem(), shown);
  for (QQuickItem* item : shown)
    EXPECT_NE(std::find(forward.begin(), forward.end(), item), forward.end())
        << "Tab never reaches " << item->objectName().toStdString() << " (" << item->metaObject()->className() << ")";

  // Reading order: along one line, Tab moves towards the line's end (left in right to left).
  for (std::size_t i = 0; i + 1 < forward.size(); ++i) {
    QQuickItem* a = forward[i];
    QQuickItem* b = forward[i + 1];
    const QRectF ra = a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
    const QRectF rb = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
    const bool sameLine = std::abs(ra.center().y() - rb.center().y()) < 4 && a->parentItem() == b->parentItem();
    if (!sameLine) continue;
    if (row.rightToLeft)
      EXPECT_LT(rb.center().x(), ra.center().x()) << a->objectName().toStdString() << " then " << b->objectName().toStdString();
    else
      EXPECT_GT(rb.center().x(), ra.center().x()) << a->objectName().toStdString() << " then " << b->objectName().toStdString();
  }

  // Every stop is marked while it has the focus, and Shift+Tab walks the same stops backwards.
  for (QQuickItem* stop : forward) {
    stop->forceActiveFocus(Qt::TabFocusReason);
    QTest::qWait(10);
    EXPECT_TRUE(marksFocus(stop)) << stop->objectName().toStdString() << " (" << stop->metaObject()->className()
                                  << ") shows no focus mark";
  }
  forward.back()->forceActiveFocus(Qt::TabFocusReason);
  std::vector<QQuickItem*> backward = tabCycle(true);
  std::vector<QQuickItem*> want(forward.rbegin() + 1, forward.rend());
  want.push_back(forward.back());
  EXPECT_EQ(backward, want);
}

INSTANTIATE_TEST_SUITE_P(Screens, TabOrderTest,
                         ::testing::Values(TabOrderRow{"en", "receive", false}, TabOrderRow{"en", "send", false},
                                           TabOrderRow{"en", "history", false}, TabOrderRow{"en", "settings", false},
                                           TabOrderRow{"ar", "settings", true}, TabOrderRow{"ar", "send", true}),
                         [](const ::testing::TestParamInfo<TabOrderRow>& info) {
                           return std::string(info.param.language) + "_" + info.param.tab;
                         });

TEST_F(KeyboardTest, AcceptAnOfferChoosingReplace) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "report.txt") << "old";
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = phone->Send(qt::SendRequest{files("phone-files", {{"report.txt", "new"}}), OwnTarget(), "Phone"});
  std::string sid;
  ASSERT_TRUE(WaitUntil([&] {
    const QVariantList offers = app_->receive()->offers();
    if (offers.size() != 1) return false;
    sid = offers[0].toMap()["sessionID"].toString().toStdString();
    return shown("conflict-seg-" + sid);
  }));

  // Keep Both is chosen: it is the control's one Tab stop, and the right arrow moves to Replace.
  ASSERT_TRUE(tabTo("conflict-seg-" + sid + "-0")) << "focus stayed on " << focused().toStdString();
  press(Qt::Key_Right);
  ASSERT_TRUE(WaitUntil([&] { return app_->receive()->offers().value(0).toMap()["choice"].toInt() == 1; }));
  // The sheet is rebuilt with the choice; the focus stays on the chosen segment.
  EXPECT_TRUE(WaitUntil([&] { return focused() == QString::fromStdString("conflict-seg-" + sid + "-1"); }))
      << "focus on " << focused().toStdString();

  // Then the trust box, Decline and Accept, in this order.
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    press(Qt::Key_Tab);
    order.push_back(focused().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"trust-sender-" + sid, "decline-" + sid, "accept-" + sid}));
  ASSERT_EQ(focused().toStdString(), "accept-" + sid);
  press(Qt::Key_Return);
  ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(handle.Status()->state, qt::SendState::kCompleted) << handle.Status()->error;
  EXPECT_EQ(read(downloads() / "report.txt"), "new");
  EXPECT_FALSE(fs::exists(downloads() / "report (1).txt"));
}

TEST_F(KeyboardTest, SendATextByConnectionCode) {
  KESTRAVA_REQUIRE_ISOLATION();
  PeerEngine laptop = StartPeer("laptop");
  ASSERT_NE(laptop.engine, nullptr);
  // The laptop trusts this device, so it saves the text without asking.
  ASSERT_TRUE(laptop->TrustPeer(engine_->Identity()->CertSHA256Hex(), "desk", "linux"));
  // A code needs a LAN address to be issued: the laptop issues it inside a test host, and the
  // same invitation is then addressed to its loopback endpoint.
  std::string error;
  auto lan = testsupport::TestLan::Create(1, &error);
  ASSERT_TRUE(lan) << error;
  auto bundle = lan->RunIn(0, [&] { return laptop->IssueConnectionBundle(); });
  ASSERT_TRUE(bundle) << bundle.error().Text();
  auto parsed = qt::ParseInvitation(bundle->Code);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  auto code = qt::FormatInvitation("127.0.0.1", laptop->ReceiverPort(), parsed->CertificateSHA256,
                                   parsed->InvitationToken);
  ASSERT_TRUE(code) << code.error().Text();

  press(Qt::Key_2, Qt::ControlModifier);
  ASSERT_EQ(app_->activeTab(), "send");
  ASSERT_TRUE(tabTo("btn-add-text"));
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return focused() == "textarea-draft"; })) << "focus on " << focused().toStdString();
  type("lunch at noon");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "btn-cancel-text") << "Tab leaves the text, it types no tab";
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "btn-confirm-text");
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return app_->send()->drafts().size() == 1 && !app_->send()->textModalOpen(); }));
  EXPECT_TRUE(WaitUntil([&] { return focused() == "btn-add-text"; }))
      << "the closed modal gives the focus back to its opener, not to " << focused().toStdString();

  ASSERT_TRUE(tabTo("btn-send-code"));
  press(Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return focused() == "input-send-code"; })) << "focus on " << focused().toStdString();
  type(QString::fromStdString(*code));
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& t : laptop->ReceivedTexts())
      if (t.Text == "lunch at noon") return true;
    return false;
  }, 20000)) << app_->toastText().toStdString();
}

TEST_F(KeyboardTest, FindAHistoryItemBySearchAndMoveItToTheTrash) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  ASSERT_TRUE(engine_->TrustPeer(phone->Identity()->CertSHA256Hex(), "Phone", "Android"));
  for (const char* name : {"alpha.txt", "beta.txt"}) {
    qt::SendHandle h = phone->Send(qt::SendRequest{files(std::string("src-") + name, {{name, name}}), OwnTarget(), "Phone"});
    ASSERT_TRUE(h.WaitFor(std::chrono::seconds(20)));
  }
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->listCount() == 2; }));
  std::string id;
  for (const auto& r : engine_->HistoryRecords())
    if (!r.Items.empty() && r.Items.front().Name == "beta.txt") id = r.ID;
  ASSERT_FALSE(id.empty());

  press(Qt::Key_3, Qt::ControlModifier);
  ASSERT_EQ(app_->activeTab(), "history");
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return focused() == "input-hist-search"; })) << "focus on " << focused().toStdString();
  type("beta");
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->rows()->Records().size() == 1; }));

  // The row is a stop of its own, and its trash button follows it.
  ASSERT_TRUE(tabTo("hist-row-" + id));
  ASSERT_TRUE(tabTo("trash-" + id));
  press(Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->deleteChoiceOpen(); }));
  // Escape closes the modal and the focus returns to the trash button.
  press(Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return !app_->history()->deleteChoiceOpen(); }));
  EXPECT_TRUE(WaitUntil([&] { return focused() == QString::fromStdString("trash-" + id); }))
      << "focus on " << focused().toStdString();
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->deleteChoiceOpen(); }));
  // The record with its file, into the trash.
  ASSERT_TRUE(tabTo("btn-delchoice-with-file"));
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->trashCount() == 1; }));
  EXPECT_FALSE(fs::exists(downloads() / "beta.txt")) << "the file went to the trash with its record";
  EXPECT_TRUE(fs::exists(downloads() / "alpha.txt"));
}

// A send that broke off, whose receiver keeps half of it: History offers to go on with it.
class ResumeKeyboardTest : public KeyboardTest {
 protected:
  void SeedConfig(const fs::path& configDir) override {
    testsupport::SeededSend send;
    send.historyID = kKeptID;
    send.resumableUntilMilli = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
    const common::Status seeded = testsupport::SeedOnlyInterruptedSend(configDir, send);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().Text();
  }
  static constexpr const char* kKeptID = "5a0f3c2e-8b1d-4e6f-9a7b-2c3d4e5f6a7b";
  static std::string named(const char* prefix) { return prefix + std::string(kKeptID); }
};

TEST_F(ResumeKeyboardTest, TabReachesAHistoryRowsResumeAndSpaceStartsTheSend) {
  press(Qt::Key_3, Qt::ControlModifier);
  ASSERT_EQ(app_->activeTab(), "history");
  ASSERT_TRUE(WaitUntil([&] { return app_->history()->listCount() == 1; }));
  // The row, its batch toggle, then its Resume.
  ASSERT_TRUE(tabTo(named("hist-row-")));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), QString::fromStdString(named("toggle-batch-")));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), QString::fromStdString(named("resume-")));
  ASSERT_TRUE(tabTo(named("resume-")));
  press(Qt::Key_Space);
  ASSERT_TRUE(WaitUntil([&] { return app_->activeTab() == "send"; }));
  const auto started = app_->send()->controller().Snapshot();
  EXPECT_TRUE(started.sessionVisible);
  EXPECT_EQ(started.targetName, "Pixel");
  ASSERT_EQ(started.items.size(), 2u);
  EXPECT_EQ(started.items[0].Name, "holiday-video.mov");
}

TEST_F(ResumeKeyboardTest, TabReachesTheFinishedStagesResumeAndSpaceTriesAgain) {
  app_->resumeSend(QString::fromStdString(kKeptID));
  ASSERT_EQ(app_->activeTab(), "send");
  // Nothing listens where the receiver was: the send ends, still resumable, and offers it again.
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-btn-resume"); }));
  const std::string first = app_->send()->controller().Snapshot().resumeID;
  EXPECT_EQ(first, kKeptID);
  ASSERT_EQ(engine_->Sends().size(), 1u);
  ASSERT_TRUE(tabTo("outbound-btn-resume"));
  press(Qt::Key_Space);
  // A second take of the record went to the engine, and ended the same way.
  ASSERT_TRUE(WaitUntil([&] { return engine_->Sends().size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] {
    return !app_->send()->controller().Snapshot().sending && shown("outbound-btn-resume");
  }));
}

TEST_F(KeyboardTest, ChangeTheLanguage) {
  press(Qt::Key_4, Qt::ControlModifier);
  ASSERT_EQ(app_->activeTab(), "settings");
  ASSERT_TRUE(tabTo("sel-language"));
  const QStringList labels = app_->settings()->languageLabels();
  const int from = std::max(0, static_cast<int>(labels.indexOf(app_->settings()->languageChoice())));
  const int to = from + 2 < labels.size() ? from + 2 : from - 2;
  ASSERT_GE(to, 0);
  press(Qt::Key_Space);
  QObject* popup = find("sel-language")->property("popup").value<QObject*>();
  ASSERT_TRUE(WaitUntil([&] { return popup->property("opened").toBool(); }));
  for (int i = from; i != to; i += (to > from ? 1 : -1)) press(to > from ? Qt::Key_Down : Qt::Key_Up);
  const QString before = app_->language();
  press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return app_->language() != before; })) << "still " << before.toStdString();
  EXPECT_EQ(app_->settings()->languageChoice(), labels[to]);
  // The whole window is rebuilt in the new language; the focus comes back to the drop-down.
  EXPECT_TRUE(WaitUntil([&] { return focused() == "sel-language"; })) << "focus on " << focused().toStdString();
}

}  // namespace
}  // namespace kestrava::desktop
