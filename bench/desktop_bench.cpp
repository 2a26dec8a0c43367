// The desktop window's start and steady costs, with a real engine on a fresh configuration:
//   desktop_bench first-frame LAUNCH_NS [CONFIG_DIR]  milliseconds from LAUNCH_NS (the launcher's
//                                          clock, ns since the epoch) to the first frame shown
//   desktop_bench steady                   resident memory with the window shown, CPU and frames
//                                          over 10 s with the window hidden, and with the radar
//                                          animating in its own window over 5 s
// Starts discovery and the PIN responder: run it through bench/desktop.sh (private namespace).
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <cstdio>
#include <net/if.h>
#include <sys/resource.h>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/shell_state.hpp"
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

long rssKiB() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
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

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? argv[1] : "";
  if (mode.isEmpty()) {
    // scripts/bench runs every bench binary bare; this one needs a display and a namespace.
    std::printf("desktop_bench: run it through bench/desktop.sh\n");
    return 0;
  }
  if (mode != "first-frame" && mode != "steady") {
    std::fprintf(stderr, "usage: desktop_bench first-frame LAUNCH_NS | steady\n");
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
