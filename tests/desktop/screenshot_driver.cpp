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
#include <fstream>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/send_screen.hpp"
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

// Waits with the event loop running until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(20);
  if (!done()) std::fprintf(stderr, "timed out after %d ms\n", ms);
  return done();
}

// The Send screen with content, in the current language and theme: a mixed queue with nearby
// devices, a send whose bytes flow, and a send the receiver declined. `peer` receives on
// loopback; it saves from this device at once unless `decline`.
bool sendScreenStates(kd::DesktopApp& app, QQuickWindow* win, qt::Engine& self, qt::Engine& peer,
                      const fs::path& root, const QDir& out, const QString& prefix) {
  kd::SendScreenState* send = app.send();
  app.setActiveTab("send");
  qt::NearbyPeer pixel;
  pixel.ID = "pixel";
  pixel.Name = "Pixel 8";
  pixel.Platform = "Android";
  pixel.Host = "127.0.0.1";
  pixel.Port = peer.ReceiverPort();
  pixel.CertSHA256 = peer.Identity()->CertSHA256Hex();
  qt::NearbyPeer laptop = pixel;
  laptop.ID = "laptop";
  laptop.Name = "Work Laptop";
  laptop.Platform = "Windows";
  laptop.CertSHA256.clear();
  app.model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{{pixel, laptop}}));
  app.refresh();

  const fs::path files = root / "shots";
  fs::create_directories(files / "Holiday photos");
  std::ofstream(files / "report.pdf") << std::string(250'000, 'r');
  std::ofstream(files / "Holiday photos" / "beach.jpg") << std::string(1'800'000, 'b');
  const fs::path big = files / "video.mov";
  std::ofstream(big).close();
  fs::resize_file(big, std::int64_t{2} << 30);

  bool ok = true;
  send->clearDrafts();
  send->dropped({}, "Meeting notes:\nbring the signed contract and the two keys for the office");
  send->addLocalPaths({QString::fromStdString((files / "report.pdf").string()),
                       QString::fromStdString((files / "Holiday photos").string())});
  ok &= waitFor([&] { return send->drafts().size() == 3; }, 10000);
  ok &= save(win, out.filePath(prefix + "-send-queue.png"));

  // Bytes flowing: the peer saves from this device at once.
  (void)peer.TrustPeer(self.Identity()->CertSHA256Hex(), "kestrava-desk", "linux");
  send->addLocalPaths({QString::fromStdString(big.string())});
  ok &= waitFor([&] { return send->drafts().size() == 4; }, 10000);
  send->sendToPeer("pixel");
  ok &= waitFor([&] {
    const auto s = send->controller().Snapshot();
    return s.phase == qt::SendState::kSending && s.speedBps > 0 && s.accepted > (std::int64_t{200} << 20);
  }, 60000);
  ok &= save(win, out.filePath(prefix + "-send-running.png"));
  send->cancelSend();
  ok &= waitFor([&] { return !send->controller().Snapshot().sending; }, 20000);
  send->dismissSession();

  // Declined by the receiver.
  (void)peer.UntrustPeer(self.Identity()->CertSHA256Hex());
  send->removeDraft(3);
  send->sendToPeer("pixel");
  ok &= waitFor([&] { return !peer.PendingOffers().empty(); }, 20000);
  if (!peer.PendingOffers().empty()) (void)peer.Reject(peer.PendingOffers()[0].SessionID);
  ok &= waitFor([&] { return !send->controller().Snapshot().sending; }, 20000);
  ok &= save(win, out.filePath(prefix + "-send-failed.png"));
  send->dismissSession();
  send->clearDrafts();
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
  auto started = qt::StartEngine(root / "config", bridge.ChangeCallback(), bridge.IncomingCallback(), env);
  if (!started) {
    std::fprintf(stderr, "engine: %s\n", started.error().Text().c_str());
    return 1;
  }
  qt::Engine* self = started->get();
  auto engine = std::optional(kd::EngineLink::Adopt(std::move(*started)));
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
  // The Send screen with content: en in both themes, and ar and zh-Hant in light.
  {
    struct Shot {
      const char* lang;
      bool dark;
    };
    for (const Shot& s : {Shot{"en", false}, Shot{"en", true}, Shot{"ar", false}, Shot{"zh-Hant", false}}) {
      app.setLanguage(s.lang);
      brand->setDark(s.dark);
      const QString prefix = QStringLiteral("%1-%2").arg(s.lang, s.dark ? "dark" : "light");
      // A fresh receiver each time: one that refused offers before would call this one busy.
      const fs::path peerRoot = root / ("peer-" + prefix.toStdString());
      auto peer = qt::StartEngine(peerRoot, nullptr, nullptr, loopbackEnvironment(peerRoot));
      if (!peer) {
        std::fprintf(stderr, "peer engine: %s\n", peer.error().Text().c_str());
        return 1;
      }
      ok &= sendScreenStates(app, win, *self, **peer, root, out, prefix);
      (void)(*peer)->Close();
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
