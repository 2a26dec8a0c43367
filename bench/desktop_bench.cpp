// The desktop window's start and steady costs, with a real engine on a fresh configuration:
//   desktop_bench first-frame LAUNCH_NS [CONFIG_DIR]  milliseconds from LAUNCH_NS (the launcher's
//                                          clock, ns since the epoch) to the first frame shown
//   desktop_bench steady                   resident memory with the window shown, CPU and frames
//                                          over 10 s with the window hidden, and with the radar
//                                          animating in its own window over 5 s
//   desktop_bench tray-start LAUNCH_NS CONFIG_DIR
//                                          the program's own start with a tray host running (the
//                                          tray, then the window): milliseconds to the window's
//                                          first frame
//   desktop_bench tray-cycle CONFIG_DIR    with a tray host: resident memory with the window shown
//                                          (1 s after it showed, then idle 12 s later), then each
//                                          second for 5 s after closing it to the tray, and the
//                                          time a click on the tray icon takes to bring the window
//                                          back (its first frame), 5 times
// Starts discovery and the PIN responder: run it through bench/desktop.sh (private namespace).
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <cstdio>
#include <net/if.h>
#include <sys/resource.h>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/memory_release.hpp"
#include "desktop/notifier.hpp"
#include "desktop/open_at_ready.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/system_tray.hpp"
#include "locales/app_catalog.hpp"

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

namespace kd = kestrava::desktop;

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A "Key:   123 kB" line of a /proc/self file, in KiB.
long procKiB(const char* file, const QByteArray& key) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toLong();
  return -1;
}

long rssKiB() { return procKiB("/proc/self/status", "VmRSS:"); }

// Resident memory, then what of it is this process's own (anonymous) and its proportional share
// (pages mapped by other processes too, such as the X server's copy of the GL driver, counted in
// part).
void printMemory(const char* what) {
  std::printf("%s %.1f anon %.1f pss %.1f\n", what, rssKiB() / 1024.0,
              procKiB("/proc/self/status", "RssAnon:") / 1024.0, procKiB("/proc/self/smaps_rollup", "Pss:") / 1024.0);
}

// CPU share of one core and frames swapped over `ms` of running the event loop.
struct Load {
  double cpuPercent;
  int frames;
};
Load measure(QQuickWindow* counted, int ms) {
  int frames = 0;
  auto c = QObject::connect(counted, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  const double c0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  // A plain event loop: QTest::qWait would wake every few milliseconds itself.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  QObject::disconnect(c);
  return {100.0 * (cpuSeconds() - c0) / wall, frames};
}

qint64 nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs the event loop until `w` swaps a frame (or 5 s pass); false on the time limit.
bool waitForFrame(QQuickWindow* w) {
  QEventLoop loop;
  bool swapped = false;
  auto c = QObject::connect(w, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(c);
  return swapped;
}

// The program's start through the tray: `tray-start` times the first frame, `tray-cycle` closes
// the window to the tray and brings it back.
int trayModes(QApplication& qapp, const QString& mode, qint64 launch, const std::string& configDir) {
  kd::EngineBridge bridge;
  auto engine = kd::EngineLink::Start(configDir, bridge.ChangeCallback());
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().Text().c_str());
    return 1;
  }
  kd::ShellState state;
  kd::DesktopApp app(**engine, true);
  app.applyTheme();
  kd::Notifier notifier;
  kd::DesktopShell shell(app, **engine, state, &notifier, {});
  bridge.Attach(&app, &shell);
  (void)state.AppCreated();
  std::unique_ptr<kd::SystemTray> tray;
  const kd::ReadyParts run{app, **engine, shell, state, notifier, tray};
  int rc = 0;
  if (mode == "tray-start") {
    std::fprintf(stderr, "phase app_ms %.1f\n", (nowNs() - launch) / 1e6);
    QTimer::singleShot(0, &shell, [&] {
      std::fprintf(stderr, "phase ready_ms %.1f\n", (nowNs() - launch) / 1e6);
      const bool opened = kd::OpenAtReady(run, false, false);
      std::fprintf(stderr, "phase opened_ms %.1f\n", (nowNs() - launch) / 1e6);
      if (!opened || !tray) {
        std::fprintf(stderr, "no window or no tray (is a tray host running?)\n");
        QCoreApplication::exit(1);
        return;
      }
      QObject::connect(shell.window(), &QQuickWindow::frameSwapped, &qapp, [launch] {
        std::printf("first_window_ms %.1f\n", (nowNs() - launch) / 1e6);
        QCoreApplication::exit(0);
      }, Qt::SingleShotConnection);
    });
    rc = QApplication::exec();
  } else {
    if (!kd::OpenAtReady(run, false, false) || !tray) {
      std::fprintf(stderr, "no window or no tray (is a tray host running?)\n");
      rc = 1;
    } else {
      QQuickWindow* w = shell.window();
      if (!QTest::qWaitForWindowExposed(w)) std::fprintf(stderr, "the window did not show\n");
      app.setActiveTab("history");
      QTest::qWait(1000);
      printMemory("rss_shown_first_mib");
      // Shown and idle: nothing drawn for a while.
      QTest::qWait(12000);
      printMemory("rss_shown_mib");
      // What giving memory back costs the main thread, and the first step after it (the pages
      // it needs come back from the page cache).
      {
        QElapsedTimer t;
        t.start();
        kd::ReleaseIdleMemory();
        std::printf("release_idle_memory_ms %.1f\n", t.nsecsElapsed() / 1e6);
        t.restart();
        app.setActiveTab("send");
        if (!waitForFrame(w)) std::fprintf(stderr, "no frame after the tab changed\n");
        std::printf("first_step_after_idle_ms %.1f\n", t.nsecsElapsed() / 1e6);
        QTest::qWait(300);
        t.restart();
        app.setActiveTab("history");
        if (!waitForFrame(w)) std::fprintf(stderr, "no frame after the tab changed\n");
        std::printf("next_step_ms %.1f\n", t.nsecsElapsed() / 1e6);
        QTest::qWait(3000);
      }
      std::vector<double> reopen;
      for (int round = 0; round < 5 && rc == 0; ++round) {
        // The close button: the window asks the shell, which keeps the program in the tray.
        w->close();
        for (int s = 1; s <= 5; ++s) {
          QTest::qWait(1000);
          if (round == 0) printMemory(("rss_hidden_mib " + std::to_string(s) + " s").c_str());
        }
        if (shell.window() && shell.window()->isVisible()) {
          std::fprintf(stderr, "closing did not hide the window to the tray\n");
          rc = 1;
          break;
        }
        const qint64 t0 = nowNs();
        emit tray->icon()->activated(QSystemTrayIcon::Trigger);
        w = shell.window();
        if (!w || !waitForFrame(w)) {
          std::fprintf(stderr, "the tray did not bring the window back\n");
          rc = 1;
          break;
        }
        reopen.push_back((nowNs() - t0) / 1e6);
        if (app.activeTab() != "history") {
          std::fprintf(stderr, "the window came back on another tab\n");
          rc = 1;
        }
        QTest::qWait(500);
      }
      if (!reopen.empty()) {
        std::sort(reopen.begin(), reopen.end());
        std::printf("reopen_ms median %.1f worst %.1f (%zu runs)\n", reopen[reopen.size() / 2], reopen.back(),
                    reopen.size());
      }
    }
  }
  bridge.Attach(nullptr, nullptr);
  if (tray) tray->destroy();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? argv[1] : "";
  if (mode.isEmpty()) {
    // scripts/bench runs every bench binary bare; this one needs a display and a namespace.
    std::printf("desktop_bench: run it through bench/desktop.sh\n");
    return 0;
  }
  if (mode != "first-frame" && mode != "steady" && mode != "tray-start" && mode != "tray-cycle") {
    std::fprintf(stderr,
                 "usage: desktop_bench first-frame LAUNCH_NS [CONFIG_DIR] | steady | tray-start LAUNCH_NS CONFIG_DIR"
                 " | tray-cycle CONFIG_DIR\n");
    return 2;
  }
  // The engine announces itself: only inside the private namespace that scripts/isolated marks.
  if (if_nametoindex("kestrava-iso") == 0) {
    std::fprintf(stderr, "desktop_bench: not inside a private network namespace (bench/desktop.sh)\n");
    return 1;
  }
  QApplication qapp(argc, argv);
  const auto sinceLaunch = [launch = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0] {
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    return (now - launch) / 1e6;
  };
  if (mode == "first-frame") std::fprintf(stderr, "phase app_ms %.1f\n", sinceLaunch());
  QTemporaryDir tmp;
  kestrava::locales::SetCurrentLocale("en");
  if (mode == "tray-start" || mode == "tray-cycle") {
    QApplication::setQuitOnLastWindowClosed(false);
    const bool start = mode == "tray-start";
    const std::string dir = argc > (start ? 3 : 2) ? argv[start ? 3 : 2] : tmp.path().toStdString();
    return trayModes(qapp, mode, start && argc > 2 ? QByteArray(argv[2]).toLongLong() : 0, dir);
  }
  kd::EngineBridge bridge;
  // A warm start reuses its configuration (identity, settings) when the launcher gives one.
  const std::string configDir = argc > 3 ? argv[3] : tmp.path().toStdString();
  auto engine = kd::EngineLink::Start(configDir, bridge.ChangeCallback());
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().Text().c_str());
    return 1;
  }
  if (mode == "first-frame") std::fprintf(stderr, "phase engine_ms %.1f\n", sinceLaunch());
  kd::ShellState state;
  kd::DesktopApp app(**engine, true);
  app.applyTheme();
  kd::DesktopShell shell(app, **engine, state, nullptr, {});
  bridge.Attach(&app, &shell);
  (void)state.AppCreated();

  if (mode == "first-frame") {
    const qint64 launch = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    QQuickWindow* w = shell.showWindow(false);
    if (!w) return 1;
    std::fprintf(stderr, "phase window_ms %.1f\n", sinceLaunch());
    QObject::connect(w, &QQuickWindow::frameSwapped, &qapp, [launch] {
      const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
      std::printf("first_frame_ms %.1f\n", (now - launch) / 1e6);
      QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
    w->show();
    const int rc = QApplication::exec();
    bridge.Attach(nullptr, nullptr);
    return rc;
  }

  QQuickWindow* w = shell.showWindow(true);
  if (!w || !QTest::qWaitForWindowExposed(w)) return 1;
  QTest::qWait(1000);
  std::printf("rss_shown_mib %.1f\n", rssKiB() / 1024.0);
  const Load shownIdle = measure(w, 5000);
  std::printf("cpu_shown_idle_percent %.2f frames %d\n", shownIdle.cpuPercent, shownIdle.frames);
  w->hide();
  QTest::qWait(200);
  const Load hidden = measure(w, 10000);
  std::printf("cpu_hidden_percent %.2f frames %d\n", hidden.cpuPercent, hidden.frames);

  QQmlComponent radar(&shell.qmlEngine());
  radar.setData("import QtQuick\nimport Kestrava.UiKit\n"
                "Window { width: 240; height: 240; visible: true; color: Brand.background\n"
                "  RadarEmblem { anchors.centerIn: parent; iconName: \"radio\"; live: true } }",
                QUrl::fromLocalFile(tmp.filePath("radar.qml")));
  while (radar.isLoading()) QTest::qWait(10);
  auto* rw = qobject_cast<QQuickWindow*>(radar.create());
  if (!rw) {
    std::fprintf(stderr, "radar: %s\n", qPrintable(radar.errorString()));
    bridge.Attach(nullptr, nullptr);
    return 1;
  }
  QTest::qWaitForWindowExposed(rw);
  QTest::qWait(300);
  const Load live = measure(rw, 5000);
  std::printf("cpu_radar_percent %.2f frames %d (%.0f per second)\n", live.cpuPercent, live.frames,
              live.frames / 5.0);
  rw->hide();
  QTest::qWait(200);
  const Load radarHidden = measure(rw, 3000);
  std::printf("cpu_radar_hidden_percent %.2f frames %d\n", radarHidden.cpuPercent, radarHidden.frames);
  delete rw;
  bridge.Attach(nullptr, nullptr);
  return 0;
}
