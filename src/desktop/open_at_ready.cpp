// The tray, then the window.
#include "desktop/open_at_ready.hpp"

#include <QCoreApplication>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/notifier.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/system_tray.hpp"
#include "desktop/window_policy.hpp"

namespace kestrava::desktop {

bool OpenAtReady(const ReadyParts& run, bool startHidden, bool pathsQueued) {
  DesktopShell& shell = run.shell;
  DesktopApp& app = run.app;
  run.tray = SystemTray::Create(app, run.engine, {
      [&shell] { shell.showWindow(true); },
      [&shell] { shell.toggleWindow(); },
      [&shell, &app] {
        shell.showWindow(true);
        app.setActiveTab("send");
        app.pickFiles(false);
      },
      [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }});
  if (run.tray) {
    run.state.SetTrayExists(true);
    run.notifier.AttachTray(run.tray->icon());
    // Every engine change and incoming offer refreshes the app record, and a new language
    // rebuilds the texts: the tray follows both.
    QObject::connect(&app, &DesktopApp::redrawn, run.tray.get(), &SystemTray::syncState);
    QObject::connect(&app, &DesktopApp::languageChanged, run.tray.get(), &SystemTray::syncState);
  }
  const bool show = ShowAtReady(startHidden, run.state.TrayExists(), pathsQueued);
  return shell.showWindow(show) != nullptr;
}

}  // namespace kestrava::desktop
