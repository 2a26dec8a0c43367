// Renders the window for scripts/screenshots: every tab in light and dark for each language
// given, plus a gallery of the kit's components, saved as PNG files. Runs on a real display
// (Xvfb); its engine listens on loopback only and starts no discovery.
// Usage: desktop_screenshot_driver OUTDIR GALLERY_QML LANG...
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/shell_state.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "uikit/quick/brand.hpp"

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

namespace fs = std::filesystem;
namespace kd = kestrava::desktop;
namespace qt = kestrava::quicktransfer;

namespace {

qt::EngineEnvironment loopbackEnvironment(const fs::path& root) {
  qt::EngineEnvironment e;
  e.settings.hostName = [] { return kestrava::common::Result<std::string>("kestrava-desk"); };
  e.settings.osName = "linux";
  e.settings.machineID = [] { return kestrava::common::Result<std::string>("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"); };
  e.settings.defaultReceiveDir = [root] { return kestrava::common::Result<fs::path>(root / "Downloads"); };
  e.settings.tempDir = [root] { return root; };
  e.clock = kestrava::common::RealClock();
  e.defaultConfigDir = [root] { return kestrava::common::Result<fs::path>(root / "config"); };
  e.receiverListenAddr = "127.0.0.1:0";
  e.discovery.enabled = false;
  e.pinPairPort = -1;
  return e;
}

bool save(QQuickWindow* w, const QString& path) {
  QTest::qWait(250);  // a few frames for layouts, images and fades
  const bool ok = w->grabWindow().save(path);
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTDIR GALLERY_QML LANG...\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir tmp;
  const fs::path root = tmp.path().toStdString();
  kd::EngineBridge bridge;
  const qt::EngineEnvironment env = loopbackEnvironment(root);
  auto engine = kd::EngineLink::Start(root / "config", bridge.ChangeCallback(), bridge.IncomingCallback(), &env);
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().Text().c_str());
    return 1;
  }
  kd::ShellState state;
  kestrava::locales::SetCurrentLocale("en");
  kd::DesktopApp app(**engine, false);
  kd::DesktopShell shell(app, **engine, state, nullptr, {});
  bridge.Attach(&app, &shell);
  (void)state.AppCreated();
  QQuickWindow* win = shell.showWindow(true);
  if (!win || !QTest::qWaitForWindowExposed(win)) return 1;
  auto* brand = kestrava::uikit::Brand::instance();

  bool ok = true;
  for (int i = 3; i < argc; ++i) {
    const QString lang = QString::fromLocal8Bit(argv[i]);
    app.setLanguage(lang);
    for (const bool dark : {false, true}) {
      brand->setDark(dark);
      for (const char* tab : {"receive", "send", "history", "settings"}) {
        app.setActiveTab(tab);
        ok &= save(win, out.filePath(QStringLiteral("%1-%2-%3.png").arg(lang, dark ? "dark" : "light", tab)));
      }
    }
  }
  // A toast over the window, in English and light.
  app.setLanguage("en");
  brand->setDark(false);
  app.setActiveTab("receive");
  app.pushToast(kestrava::locales::FormatMessage("en", "toastScanning"));
  ok &= save(win, out.filePath("en-light-toast.png"));

  // The kit's components, both themes, both directions.
  QQmlComponent gallery(&shell.qmlEngine(), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
  auto* gw = qobject_cast<QQuickWindow*>(gallery.create());
  if (!gw) {
    std::fprintf(stderr, "gallery: %s\n", qPrintable(gallery.errorString()));
    return 1;
  }
  gw->show();
  QTest::qWaitForWindowExposed(gw);
  for (const bool rtl : {false, true}) {
    brand->setRightToLeft(rtl);
    for (const bool dark : {false, true}) {
      brand->setDark(dark);
      ok &= save(gw, out.filePath(QStringLiteral("kit-%1-%2.png").arg(dark ? "dark" : "light", rtl ? "rtl" : "ltr")));
    }
  }
  delete gw;
  bridge.Attach(nullptr, nullptr);
  return ok ? 0 : 1;
}
