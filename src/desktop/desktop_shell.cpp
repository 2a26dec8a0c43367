// Window life cycle and its decisions.
#include "desktop/desktop_shell.hpp"

#include <QQmlComponent>
#include <QQuickStyle>
#include <QSettings>

#include "desktop/desktop_app.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/memory_release.hpp"
#include "desktop/notifier.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/window_policy.hpp"
#include "uikit/quick/icon_provider.hpp"

namespace kestrava::desktop {

namespace {
// Hidden: soon, though not at a quick hide and show again. Shown: only after a real pause, as
// the first step after it brings back the pages it needs (a few milliseconds).
constexpr int kReleaseHiddenAfterMs = 2000;
constexpr int kReleaseIdleAfterMs = 10000;
}  // namespace

DesktopShell::DesktopShell(DesktopApp& app, EngineLink& engine, ShellState& state,
                           Notifier* notifier, QString windowStateFile, QObject* parent)
    : QObject(parent),
      app_(app),
      engine_(engine),
      state_(state),
      notifier_(notifier),
      windowStateFile_(std::move(windowStateFile)) {
  // One look on every platform: Qt's default style differs per platform (Fusion on Linux, the
  // native one on Windows), and the kit's controls are drawn for Fusion.
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  // The program's QML modules live at the resource root, which Qt 6.4 does not search itself.
  qml_.addImportPath(QStringLiteral("qrc:/"));
  uikit::InstallIconProvider(qml_);
  releaseTimer_.setSingleShot(true);
  releaser_.setMaxThreadCount(1);
  connect(&releaseTimer_, &QTimer::timeout, this, [this] {
    if (releaser_.activeThreadCount() == 0) releaser_.start(ReleaseIdleMemory);
  });
  if (notifier_) {
    // A notification is about an offer, which the Receive tab shows.
    connect(notifier_, &Notifier::clicked, this, [this](const QString&) {
      app_.setActiveTab(QStringLiteral("receive"));
      showWindow(true);
    });
  }
}

DesktopShell::~DesktopShell() {
  releaseTimer_.stop();
  releaser_.waitForDone();
  if (win_) {
    saveGeometry();
    delete win_.data();
  }
}

QQuickWindow* DesktopShell::showWindow(bool show) {
  if (win_) {
    if (show) {
      win_->show();
      if (win_->windowStates() & Qt::WindowMinimized)
        win_->setWindowStates(win_->windowStates() & ~Qt::WindowMinimized);
      win_->raise();
      win_->requestActivate();
    }
    return win_;
  }
  QQmlComponent component(&qml_, QUrl(QStringLiteral("qrc:/Kestrava/Desktop/qml/Main.qml")));
  if (!component.isReady()) {
    qWarning("main window failed to load: %s", qPrintable(component.errorString()));
    return nullptr;
  }
  QObject* obj = component.createWithInitialProperties({{"app", QVariant::fromValue(&app_)},
                                                        {"shell", QVariant::fromValue(this)}});
  auto* w = qobject_cast<QQuickWindow*>(obj);
  if (!w) {
    qWarning("main window failed to load: %s", qPrintable(component.errorString()));
    delete obj;
    return nullptr;
  }
  win_ = w;
  // Hidden in the tray for most of a day: the scene graph and the graphics context with its
  // textures and glyph caches go while hidden, and come back within a frame or two on showing.
  w->setPersistentGraphics(false);
  w->setPersistentSceneGraph(false);
  // Frames are reported from the render thread: the timer restarts on this one, also for a last
  // frame that arrives after the window was hidden.
  connect(w, &QQuickWindow::frameSwapped, this, [this] {
    releaseTimer_.start(win_ && win_->isVisible() ? kReleaseIdleAfterMs : kReleaseHiddenAfterMs);
  }, Qt::QueuedConnection);
  restoreGeometry(w);
  if (show) {
    w->show();
    w->raise();
    w->requestActivate();
  }
  return w;
}

void DesktopShell::toggleWindow() {
  if (win_ && win_->isVisible()) {
    hideToTray();
    return;
  }
  showWindow(true);
}

void DesktopShell::hideToTray() {
  saveGeometry();
  win_->hide();
  releaseTimer_.start(kReleaseHiddenAfterMs);
}

void DesktopShell::incomingOffer(const OfferNotice& notice) {
  app_.setActiveTab(QStringLiteral("receive"));
  showWindow(true);
  if (app_.isLive() && notifier_ && notifier_->Supported()) notifier_->Show(notice);
}

bool DesktopShell::closeRequested() {
  const CloseAction action = DecideClose(state_.Quitting(), state_.TrayExists(), engine_.CloseToTray());
  if (action == CloseAction::Hide) {
    hideToTray();
    return false;
  }
  saveGeometry();
  return true;
}

void DesktopShell::windowClosed() {
  if (!win_) return;
  QQuickWindow* closed = win_;
  win_ = nullptr;
  closed->deleteLater();
}

void DesktopShell::saveGeometry() {
  if (!win_ || windowStateFile_.isEmpty()) return;
  QSettings settings(windowStateFile_, QSettings::IniFormat);
  settings.setValue("main/geometry", QRect(win_->x(), win_->y(), win_->width(), win_->height()));
}

void DesktopShell::restoreGeometry(QQuickWindow* w) {
  if (windowStateFile_.isEmpty()) return;
  QSettings settings(windowStateFile_, QSettings::IniFormat);
  const QRect r = settings.value("main/geometry").toRect();
  if (!r.isValid()) return;
  w->setGeometry(QRect(r.topLeft(), r.size().expandedTo(w->minimumSize())));
}

}  // namespace kestrava::desktop
