// The shared window-test fixture.
#include "window_fixture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include "locales/app_catalog.hpp"

namespace kestrava::desktop::windowtest {

namespace fs = std::filesystem;
namespace qt = quicktransfer;

// Builds a complete desktop application inside the test process and takes it down again. SetUp
// starts an engine on a seeded directory, gives it to the link, builds app and shell on top,
// attaches them to the bridge that receives the engine's changes, and shows the window. TearDown
// detaches the bridge before anything is destroyed. WaitUntil runs the event loop until a
// condition holds or time is up, and clicks rely on it to wait for layout.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

PeerEngine::~PeerEngine() {
  // The engine is null after a failed start or a move, and then there is nothing to close.
  if (engine) (void)engine->Close();
}

void WindowFixture::SetUp() {
  locales::SetCurrentLocale("en");
  SeedConfig(tmp_ / "desk");
  auto engine = qt::StartEngine(tmp_ / "desk", bridge_.ChangeCallback(), nullptr,
                                testsupport::LoopbackEngineEnvironment(tmp_ / "desk", "desk-host"));
  ASSERT_TRUE(engine.has_value()) << engine.error().Text();
  // A plain pointer taken before ownership moves to the link; it is valid only as long as the link
  // keeps the engine.
  engine_ = engine->get();
  link_ = EngineLink::Adopt(std::move(*engine));
  app_ = std::make_unique<DesktopApp>(*link_, false);
  shell_ = std::make_unique<DesktopShell>(*app_, *link_, state_, nullptr,
                                          QString::fromStdString((tmp_ / "window-state.ini").string()));
  bridge_.Attach(app_.get(), shell_.get());
  (void)state_.AppCreated();
  win_ = shell_->showWindow(true);
  ASSERT_NE(win_, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win_));
}

void WindowFixture::TearDown() {
  // Changes reported while the engine closes must not reach an app or shell that is about to go.
  // The objects are then destroyed in reverse order of construction.
  bridge_.Attach(nullptr, nullptr);
  if (link_) link_->Close();
  shell_.reset();
  app_.reset();
  link_.reset();
}

PeerEngine WindowFixture::StartPeer(const std::string& name) {
  auto peer = qt::StartEngine(tmp_ / name, nullptr, nullptr,
                              testsupport::LoopbackEngineEnvironment(tmp_ / name, name));
  EXPECT_TRUE(peer.has_value()) << peer.error().Text();
  return PeerEngine{peer ? std::move(*peer) : nullptr};
}

qt::DirectTarget WindowFixture::OwnTarget() const {
  return qt::DirectTarget{"127.0.0.1", engine_->ReceiverPort(), engine_->Identity()->CertSHA256Hex()};
}

QQuickItem* WindowFixture::find(const char* name) const {
  return shell_->window() ? findIn(shell_->window()->contentItem(), name) : nullptr;
}

// Walks the visual children depth first and returns the first match, so names should be unique
// within the window.
QQuickItem* WindowFixture::findIn(QQuickItem* item, const char* name) {
  if (item->objectName() == QLatin1String(name)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findIn(child, name)) return found;
  return nullptr;
}

bool WindowFixture::shown(const char* name) const {
  QQuickItem* item = find(name);
  return item && item->isVisible();
}

void WindowFixture::click(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  clickFollowing(item->objectName().toStdString(), item);
}

void WindowFixture::click(const std::string& name) { clickFollowing(name, find(name)); }

void WindowFixture::clickFollowing(const std::string& name, QQuickItem* item) {
  // An item just made visible may not be laid out yet: its size is still zero until the next
  // polish, and a click at its stale place would land on whatever lies beneath. While the event
  // loop runs, a list may also build or rebuild the delegate the item belongs to: the item is
  // then followed by its key.
  QPointer<QQuickItem> at(item);
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (!at && !name.empty()) at = find(name);
        return at && at->width() > 0 && at->height() > 0;
      },
      2000))
      << name << " was never shown and laid out";
  // The failed EXPECT above does not end the function, so a vanished item has to be caught here.
  if (!at) return;
  const QPointF c = at->mapToScene(QPointF(at->width() / 2, at->height() / 2));
  QTest::mouseClick(win_, Qt::LeftButton, {}, c.toPoint());
}

void WindowFixture::key(Qt::Key k, Qt::KeyboardModifiers mods) {
  QTest::keyClick(win_, k, mods);
  // Handles events the key press has posted, so the caller's next check sees their effect.
  QCoreApplication::processEvents();
}

}  // namespace kestrava::desktop::windowtest
