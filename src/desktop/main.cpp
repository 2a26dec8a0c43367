// kestrava-desktop: single instance, engine start, the app record and the window, then the main
// loop until the user quits.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/fatal_log.hpp"
#include "desktop/interface_language.hpp"
#include "desktop/language_choice.hpp"
#include "desktop/log_line.hpp"
#include "desktop/notifier.hpp"
#include "desktop/open_at_ready.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/system_tray.hpp"
#include "desktop/window_policy.hpp"
#include "locales/app_catalog.hpp"

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

namespace kd = kestrava::desktop;

namespace {

// Re-applies the theme when the system's colours change.
class PaletteWatch : public QObject {
 public:
  explicit PaletteWatch(kd::DesktopApp& app) : app_(app) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Windows reports a changed light/dark setting as a theme change, Linux as a new palette.
    const bool paletteChanged = watched == qApp && event->type() == QEvent::ApplicationPaletteChange;
    const bool themeChanged = watched->isWindowType() && event->type() == QEvent::ThemeChange;
    if (paletteChanged || themeChanged) app_.applyTheme();
    return false;
  }

 private:
  kd::DesktopApp& app_;
};

void nameApplication() {
  QApplication::setApplicationName("Kestrava");
  QApplication::setOrganizationName("Kestrava");
  QApplication::setDesktopFileName("com.kestrava.desktop");
  // Closing the last window quits only when the shell says so (close-to-tray).
  QApplication::setQuitOnLastWindowClosed(false);
}

// Paths that arrived before the app record existed join the send queue.
void queueStartPaths(kd::DesktopApp& app, const std::vector<std::string>& queued) {
  if (queued.empty()) return;
  QStringList paths;
  for (const auto& p : queued) paths.append(QString::fromStdString(p));
  app.addLocalPaths(paths);
  app.setActiveTab("send");
}

// Back to the app withdraws shown notifications; the last window closed quits unless the tray
// keeps the program; at quitting the tray goes first.
void connectLifecycle(QApplication& qapp, const kd::ReadyParts& run) {
  kd::Notifier& notifier = run.notifier;
  kd::ShellState& state = run.state;
  kd::EngineLink& engine = run.engine;
  std::unique_ptr<kd::SystemTray>& tray = run.tray;
  QObject::connect(&qapp, &QGuiApplication::applicationStateChanged, [&notifier](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) notifier.CloseAll();
  });
  QObject::connect(&qapp, &QGuiApplication::lastWindowClosed, [&qapp, &state, &engine] {
    if (kd::QuitWhenAllWindowsClosed(state.TrayExists(), state.AppExists(), engine.CloseToTray()))
      QMetaObject::invokeMethod(&qapp, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&state, &notifier, &tray] {
    state.SetTrayExists(false);
    notifier.AttachTray(nullptr);
    if (tray) tray->destroy();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can fail: every fatal end then says why on standard error.
  kd::InstallFatalLogging();
  QApplication qapp(argc, argv);
  nameApplication();

  // 1. One copy per configuration folder; a later launch hands over and ends with status 0.
  const auto configDir = kd::EngineLink::DefaultConfigDir();
  kd::SingleInstance instance(configDir ? QString::fromStdString(configDir->string()) : QDir::tempPath());
  std::vector<std::string> args;
  QStringList qargs = QApplication::arguments();
  qargs.removeFirst();
  for (const QString& a : qargs) args.push_back(a.toStdString());
  if (!instance.Acquire()) {
    instance.HandOver(qargs, QDir::currentPath());
    return 0;
  }

  // 2. The start switches.
  const bool startHidden = kd::StartsHidden(args);

  // 3. Shell state and the toolkit's handlers.
  kd::ShellState state;
  QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&state] { state.SetQuitting(true); });

  // The interface language: the one chosen in Settings, else the system's preferred one that
  // the catalogue has.
  kestrava::locales::SetCurrentLocale(
      kd::StartupInterfaceLanguage(configDir ? *configDir : std::filesystem::path()));

  // 4. The engine, with its change callback turned into a queued redraw on this thread.
  kd::EngineBridge bridge;
  auto engine = kd::EngineLink::Start("", bridge.ChangeCallback());
  if (!engine) {
    kd::LogLine("failed to initialize Kestrava Quick Transfer engine: " + engine.error().Text());
    return 1;
  }

  // 5. The app record; paths that arrived before it join the send queue.
  kd::DesktopApp app(**engine, true);
  const std::vector<std::string> queued = state.AppCreated();
  queueStartPaths(app, queued);

  // 6. Theme; with "system" it follows the system's colours as they change.
  app.applyTheme();
  PaletteWatch paletteWatch(app);
  qapp.installEventFilter(&paletteWatch);

  kd::Notifier notifier;
  const QString stateFile =
      configDir ? QDir(QString::fromStdString(configDir->string())).filePath("window-state.ini") : QString();
  kd::DesktopShell shell(app, **engine, state, &notifier, stateFile);
  bridge.Attach(&app, &shell);
  QObject::connect(&instance, &kd::SingleInstance::secondInstance, &shell,
                   [&shell](const QStringList&, const QString&) { shell.showWindow(true); });

  // 7. The window and tray at ready, and what the application's state changes do.
  std::unique_ptr<kd::SystemTray> tray;
  const kd::ReadyParts run{app, **engine, shell, state, notifier, tray};
  connectLifecycle(qapp, run);
  QTimer::singleShot(0, &shell, [&run, startHidden, pathsQueued = !queued.empty()] {
    if (!kd::OpenAtReady(run, startHidden, pathsQueued)) QCoreApplication::exit(1);
  });

  // 8. The main loop; then the engine closes (before the app and window go).
  const int status = QApplication::exec();
  bridge.Attach(nullptr, nullptr);
  (*engine)->Close();
  if (status != 0) {
    kd::LogLine("main loop failed");
    return 1;
  }
  return 0;
}
