// The window in process (offscreen) against real engines over loopback: tabs by click and by
// shortcut, the sidebar badge counting offers a second engine sends, toasts, right-to-left
// mirroring, closing without a tray, remembered size, and a second launch of the real program.
#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/single_instance.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/temp_dir.hpp"
#include "uikit/quick/brand.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;
using testsupport::TempDir;

using WindowTest = windowtest::WindowFixture;

// The expected positions follow from each other: a 196 wide sidebar and a 1 wide divider put the
// content at x = 197. Change one of the three numbers and the others have to follow.
TEST_F(WindowTest, WindowHasItsTitleSizesAndStartsOnReceive) {
  EXPECT_EQ(win_->title(), "Kestrava");
  EXPECT_EQ(win_->size(), QSize(920, 640));
  EXPECT_EQ(win_->minimumSize(), QSize(720, 500));
  EXPECT_EQ(app_->activeTab(), "receive");
  // The key of the root item carries the language, which is how the language test below tells the
  // old tree from the new one.
  ASSERT_NE(find("root-en"), nullptr);
  QQuickItem* sidebar = find("sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(sidebar->width(), 196);
  EXPECT_EQ(find("sidebar-divider")->width(), 1);
  EXPECT_EQ(find("content")->x(), 197);
}

// Drives the same four tabs twice, first through the sidebar items and then through the keyboard,
// and reads the result from the app record each time.
TEST_F(WindowTest, TabsSwitchByClickAndByShortcut) {
  struct Step {
    const char* item;
    const char* tab;
  };
  // The order matters: the window starts on Receive, so ending the list with Receive makes each
  // click a real change of tab. It also leaves Receive active for the shortcuts that follow.
  for (const Step& s : {Step{"snav-send", "send"}, Step{"snav-history", "history"},
                        Step{"snav-settings", "settings"}, Step{"snav-receive", "receive"}}) {
    QQuickItem* item = find(s.item);
    ASSERT_NE(item, nullptr) << s.item;
    click(item);
    EXPECT_EQ(app_->activeTab(), s.tab) << s.item;
    EXPECT_TRUE(shown((std::string("content-") + s.tab).c_str())) << s.tab;
  }

  // key() holds Ctrl unless told otherwise, so this is Ctrl+2. The digits follow the order
  // Receive, Send, History, Settings.
  key(Qt::Key_2);
  EXPECT_EQ(app_->activeTab(), "send");
  // Pressed while Send is active, to show that the shortcut is ignored there. The same key is
  // pressed again on History, where it has to open the search.
  key(Qt::Key_F);
  EXPECT_FALSE(app_->histSearchOpen()) << "find acts on the history tab only";
  key(Qt::Key_3);
  EXPECT_EQ(app_->activeTab(), "history");
  key(Qt::Key_F);
  EXPECT_TRUE(app_->histSearchOpen());
  // Escape needs the explicit NoModifier, since the default would send Ctrl+Escape.
  key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(app_->histSearchOpen());
  key(Qt::Key_Comma);
  EXPECT_EQ(app_->activeTab(), "settings");
  // Leaves Settings, which the comma has just opened, so that the 4 below has a change to show.
  key(Qt::Key_1);
  EXPECT_EQ(app_->activeTab(), "receive");
  key(Qt::Key_4);
  EXPECT_EQ(app_->activeTab(), "settings");
  key(Qt::Key_O);
  EXPECT_EQ(app_->activeTab(), "send") << "open switches to send (no dialog when not live)";
  // The toast text is waited for instead of read at once, because it may be set only after the
  // event loop has run.
  key(Qt::Key_R);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Scanning…"; }))
      << "refresh asks the network again and says so";
}

// Follows one offer through its whole life: sent by a peer, counted on the badge, withdrawn by the
// sender and gone from the badge again.
TEST_F(WindowTest, SidebarBadgeCountsOffersFromASecondEngine) {
  PeerEngine sender = StartPeer("phone");
  ASSERT_NE(sender.engine, nullptr);
  // The window has to be away from Receive before the offer arrives. Otherwise the later check
  // that it turned to Receive would pass without any switch.
  click("snav-settings");
  ASSERT_EQ(app_->activeTab(), "settings");
  EXPECT_FALSE(shown("snav-badge-receive"));

  // A text item needs no file on disk, so the peer can offer it straight away.
  auto draft = qt::PrepareTextDraftItem("hello from the phone");
  ASSERT_TRUE(draft.has_value());
  // The handle is kept because nobody accepts the offer in this test; cancelling through it is
  // what ends the transfer.
  qt::SendHandle send = sender->Send(qt::SendRequest{{*draft}, OwnTarget(), "Phone"});

  // The offer waits for the user: the badge counts it and the window turns to Receive.
  EXPECT_TRUE(WaitUntil([&] { return app_->pendingOffers() == 1; }));
  // Waited for separately from the count, so the test does not depend on both changes landing in
  // the same turn of the event loop.
  EXPECT_TRUE(WaitUntil([&] { return app_->activeTab() == "receive"; }));
  QQuickItem* badge = find("snav-badge-receive");
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_FALSE(shown("snav-badge-send"));

  // Cancelling happens on the sender's side, so the receiving window has to learn of it over
  // loopback. WaitFor bounds the sender's part to ten seconds, and the final state is read only
  // after it reports the end.
  send.Cancel();
  ASSERT_TRUE(send.WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(send.Status()->state, qt::SendState::kCancelled);
  EXPECT_TRUE(WaitUntil([&] { return app_->pendingOffers() == 0; }));
  // The count reaching zero and the badge item hiding are checked apart: the first is the record,
  // the second is what the user sees.
  EXPECT_TRUE(WaitUntil([&] { return !shown("snav-badge-receive"); }));
}

// One worker thread pushes both toasts, so their order is fixed and "second" has to be the one
// that remains.
TEST_F(WindowTest, ToastsFromOtherThreadsShowTheLaterOne) {
  std::thread a([&] {
    app_->pushToast("first");
    app_->pushToast("second");
  });
  // The main thread does not run its event loop while it is blocked in join. A pushToast that
  // waited for the window's thread would therefore hang here; it has to hand the text over and
  // return.
  a.join();
  ASSERT_TRUE(WaitUntil([&] { return app_->toastText() == "second"; }));
  QQuickItem* text = find("toast-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(), "second");
  EXPECT_TRUE(WaitUntil([&] { return shown("toast"); }));

  // No file of this name was created in the temporary folder, so the request has to end in a
  // message instead of opening a file manager.
  app_->showInFolder(QString::fromStdString((tmp_ / "gone.txt").string()));
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Local file was moved or deleted"; }));
}

// Switching the language replaces the element tree, so item pointers taken before a switch must
// not be used after it. That is why each item is looked up again by its key.
TEST_F(WindowTest, ArabicMirrorsTheLayoutAndRebuildsTheTree) {
  QQuickItem* before = find("root-en");
  ASSERT_NE(before, nullptr);
  EXPECT_LT(find("sidebar")->mapToScene(QPointF(0, 0)).x(), 1);

  app_->setLanguage("ar");
  ASSERT_TRUE(WaitUntil([&] { return find("root-ar") != nullptr; }));
  EXPECT_EQ(find("root-en"), nullptr) << "the old tree is gone";
  QQuickItem* sidebar = find("sidebar");
  // Mirrored, the sidebar sits against the right edge: in a window 920 wide its left side is at
  // 920 - 196 = 724. mapToScene gives the position in the window, whatever the parents' own
  // offsets are.
  EXPECT_NEAR(sidebar->mapToScene(QPointF(0, 0)).x(), win_->width() - 196, 1);
  QQuickItem* content = find("content");
  EXPECT_NEAR(content->mapToScene(QPointF(0, 0)).x(), 0, 1);
  QQuickItem* receive = find("snav-receive");
  EXPECT_EQ(receive->property("text").toString(),
            QString::fromStdString(locales::FormatMessage("ar", "navReceive")));
  // Guards the comparison above, which would also pass if the Arabic catalogue gave back the
  // English text.
  EXPECT_NE(receive->property("text").toString(), "Receive");
  // An icon that points in a direction has to turn with the layout, so the item asks for another
  // icon name instead of keeping the left-to-right one.
  EXPECT_EQ(find("snav-send")->property("iconName").toString(), "send-mirrored");

  app_->setLanguage("en");
  ASSERT_TRUE(WaitUntil([&] { return find("root-en") != nullptr; }));
  EXPECT_LT(find("sidebar")->mapToScene(QPointF(0, 0)).x(), 1);
  EXPECT_EQ(find("snav-send")->property("iconName").toString(), "send");
}

// The chosen size differs from the initial 920 by 640, so a window that came back with its
// defaults would fail.
TEST_F(WindowTest, WithoutATrayClosingClosesAndTheSizeIsRemembered) {
  win_->resize(1000, 700);
  // Lets the resize be handled before the close, since the size to remember is the one the window
  // has by then.
  QCoreApplication::processEvents();
  win_->close();
  ASSERT_TRUE(WaitUntil([&] { return shell_->window() == nullptr; }))
      << "close-to-tray needs a tray; without one the window closes";
  QQuickWindow* again = shell_->showWindow(true);
  ASSERT_NE(again, nullptr);
  // The first window is gone once the shell reports none, so the fixture's pointer has to be moved
  // to the new one.
  win_ = again;
  EXPECT_EQ(again->size(), QSize(1000, 700));
}

TEST_F(WindowTest, CloseToTrayHidesWhileATrayExists) {
  // Only the shared state says that a tray exists, so the close rule can be tested on an offscreen
  // platform.
  state_.SetTrayExists(true);
  win_->close();
  QCoreApplication::processEvents();
  ASSERT_EQ(shell_->window(), win_) << "hidden, not closed";
  EXPECT_FALSE(win_->isVisible());
  shell_->toggleWindow();
  EXPECT_TRUE(win_->isVisible());
  // Quitting outranks the tray: the same close() that hid the window above now has to end it.
  state_.SetQuitting(true);
  win_->close();
  EXPECT_TRUE(WaitUntil([&] { return shell_->window() == nullptr; })) << "a quit closes";
}

TEST_F(WindowTest, HiddenInTheTrayItKeepsNoGraphicsAndComesBackAsItWas) {
  state_.SetTrayExists(true);
  // A tray program is hidden most of the day: nothing drawn is kept meanwhile.
  EXPECT_FALSE(win_->isPersistentSceneGraph());
  EXPECT_FALSE(win_->isPersistentGraphics());
  // Sets up three things that could be lost while hidden: the active tab, the open search and its
  // typed text. They are compared again after each return.
  app_->setActiveTab("history");
  app_->history()->openSearch();
  app_->history()->setQuery("holiday");
  ASSERT_TRUE(WaitUntil([&] { return shown("input-hist-search"); }));
  const QRect where = win_->geometry();
  // The second round shows that a window which has already come back once can be hidden and
  // restored again.
  for (int round = 0; round < 2; ++round) {
    win_->close();
    QCoreApplication::processEvents();
    ASSERT_EQ(shell_->window(), win_) << "hidden, not closed; round " << round;
    EXPECT_FALSE(win_->isVisible());
    // Long enough for the memory to go back to the system, then the tray icon's click.
    QTest::qWait(1200);
    shell_->toggleWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win_));
    bool drawn = false;
    // Connected before update() so the frame cannot be missed. Single-shot matters because the
    // lambda refers to a variable of this round; a connection that stayed would write to it after
    // the round has ended.
    QObject::connect(win_, &QQuickWindow::frameSwapped, win_, [&drawn] { drawn = true; }, Qt::SingleShotConnection);
    // Asks for a frame explicitly, as a scene without changes has no reason to draw one.
    win_->update();
    EXPECT_TRUE(WaitUntil([&] { return drawn; })) << "it draws again; round " << round;
    EXPECT_EQ(app_->activeTab(), "history");
    EXPECT_TRUE(shown("input-hist-search")) << "the search stays open";
    EXPECT_EQ(find("input-hist-search")->property("text").toString(), "holiday");
    EXPECT_EQ(win_->geometry(), where);
  }
}

TEST_F(WindowTest, SecondLaunchHandsOverAndTheWindowComesForward) {
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  // Has to be set before DefaultConfigDir is asked and before the child's environment is copied.
  // Both programs then arrive at the same folder, and the folder's path is what makes them the
  // same instance.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((tmp_ / "xdg").string()));
  auto dir = EngineLink::DefaultConfigDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  SingleInstance first(QString::fromStdString(dir->string()));
  // The lock must be held before the second program starts, or that program would become the first
  // instance and stay running.
  ASSERT_TRUE(first.Acquire());
  QObject::connect(&first, &SingleInstance::secondInstance, shell_.get(),
                   [this](const QStringList&, const QString&) { shell_->showWindow(true); });
  // Hidden first, so that becoming visible again can only come from the hand-over.
  win_->hide();
  ASSERT_FALSE(win_->isVisible());

  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  second.setProcessEnvironment(env);
  second.start(KESTRAVA_DESKTOP_BINARY, {"--minimized", "some-file.txt"});
  // Waits with the event loop running instead of blocking in waitForFinished. The first instance
  // lives in this process and needs its loop to answer the second one.
  ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return win_->isVisible(); })) << "the running window comes forward";
  qputenv("XDG_CONFIG_HOME", oldXdg);
}

TEST_F(WindowTest, RadarRepaintsOnlyWhileLiveMovingAndShown) {
  QQmlComponent c(&shell_->qmlEngine());
  // The component comes from a string; the file URL only gives it a base address, and no such file
  // is written.
  c.setData("import QtQuick\nimport Kestrava.UiKit\n"
            "Window { width: 200; height: 200; visible: true\n"
            "  RadarEmblem { objectName: 'emblem'; iconName: 'radio'; live: false } }",
            QUrl::fromLocalFile(QString::fromStdString((tmp_ / "radar.qml").string())));
  ASSERT_TRUE(WaitUntil([&] { return !c.isLoading(); }));
  // create() leaves ownership with the caller, so the unique_ptr closes this extra window even
  // when an assertion returns early.
  std::unique_ptr<QQuickWindow> w(qobject_cast<QQuickWindow*>(c.create()));
  ASSERT_TRUE(w) << c.errorString().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QQuickItem* emblem = findIn(w->contentItem(), "emblem");
  QQuickItem* canvas = findIn(w->contentItem(), "radar-canvas");
  ASSERT_TRUE(emblem && canvas);
  // Reads the property anew at each call, since the test changes one condition after another and
  // checks the result directly.
  auto animating = [&] { return canvas->property("animating").toBool(); };
  EXPECT_FALSE(animating()) << "idle radar";

  emblem->setProperty("live", true);
  EXPECT_TRUE(animating());
  int paints0 = 0;
  QMetaObject::invokeMethod(canvas, "paintCount", Q_RETURN_ARG(int, paints0));
  // The threshold of more than 5 paints in 300 ms is far below a usual display rate, leaving room
  // for a slow test machine while still ruling out a single repaint.
  QTest::qWait(300);
  int paints1 = 0;
  QMetaObject::invokeMethod(canvas, "paintCount", Q_RETURN_ARG(int, paints1));
  EXPECT_GT(paints1 - paints0, 5) << "live radar repaints continuously";

  w->hide();
  EXPECT_FALSE(animating()) << "never while the window is hidden";
  // The count is taken again after hiding, because frames drawn between the last reading and
  // hide() would otherwise be blamed on the hidden window.
  QMetaObject::invokeMethod(canvas, "paintCount", Q_RETURN_ARG(int, paints0));
  QTest::qWait(200);
  QMetaObject::invokeMethod(canvas, "paintCount", Q_RETURN_ARG(int, paints1));
  EXPECT_EQ(paints1, paints0);

  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  EXPECT_TRUE(animating());
  // The brand object is shared by the whole process. Setting it back below both shows that the
  // motion resumes and keeps later tests from inheriting the setting.
  uikit::Brand::instance()->setReducedMotion(true);
  EXPECT_FALSE(animating()) << "reduced motion keeps it still";
  uikit::Brand::instance()->setReducedMotion(false);
  EXPECT_TRUE(animating());
  emblem->setProperty("live", false);
  EXPECT_FALSE(animating());
}

// Runs the real program, because the exit status and the text on standard error can only be seen
// from outside the process.
TEST(DesktopProgramTest, EngineStartFailureIsLoggedWithExitStatusOne) {
#ifdef _WIN32
  GTEST_SKIP() << "the failure is provoked through XDG_CONFIG_HOME, which Windows does not read";
#endif
  TempDir tmp;  // without a configuration folder the instance lock falls back to the temporary one
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // A relative path is not valid for this variable, which makes the engine fail before it has
  // opened anything.
  env.insert("XDG_CONFIG_HOME", "relative/config");
  env.insert("TMPDIR", QString::fromStdString(tmp.path().string()));
  run.setProcessEnvironment(env);
  run.start(KESTRAVA_DESKTOP_BINARY, {});
  // Blocking is fine here, as nothing in this process has to answer the child.
  ASSERT_TRUE(run.waitForFinished(15000));
  EXPECT_EQ(run.exitCode(), 1);
  const QString err = QString::fromUtf8(run.readAllStandardError());
  // The multiline option lets the anchors match at line ends, so the message must be one whole
  // line but other lines may stand around it.
  EXPECT_TRUE(err.contains(QRegularExpression(
      "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d failed to initialize Kestrava Quick Transfer engine: "
      "path in \\$XDG_CONFIG_HOME is relative$", QRegularExpression::MultilineOption)))
      << err.toStdString();
}

}  // namespace
}  // namespace kestrava::desktop
