// The History tab with a generated history of N records (default 5000): main-thread time to open
// the tab, for each keystroke of a search and for each sort change (each up to the next frame
// drawn, so the frame itself is included), the plain list computation and the list update alone,
// how many rows exist as items, and resident memory with the tab shown. Run it with 0 for the
// empty baseline.
//   history_screen_bench [N]
// Its engine listens on loopback only and starts no discovery.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "appmodel/history_view.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/history_screen.hpp"
#include "desktop/shell_state.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "support/engine/loopback_engine.hpp"

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

namespace fs = std::filesystem;
namespace kd = kestrava::desktop;
namespace qt = kestrava::quicktransfer;
using kestrava::testsupport::LoopbackEngineEnvironment;

namespace {

long rssKiB() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

void writeHistory(const fs::path& configDir, int n) {
  std::vector<qt::HistoryRecord> records(static_cast<std::size_t>(n));
  const char* peers[] = {"Pixel 8", "Ana's iPhone", "Studio iMac", "Work laptop"};
  for (int i = 0; i < n; ++i) {
    qt::HistoryRecord& r = records[static_cast<std::size_t>(i)];
    r.ID = "rec-" + std::to_string(100000 + i);
    r.Outbound = i % 3 == 0;
    r.PeerName = peers[i % 4];
    r.SessionID = "s-" + std::to_string(i);
    r.State = i % 17 == 0 ? qt::HistoryState::kFailed : qt::HistoryState::kCompleted;
    r.UpdatedAtMilli = 1'760'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    const int items = i % 10 == 0 ? 6 : 1;
    for (int k = 0; k < items; ++k) {
      qt::HistoryItem it;
      it.TransferID = "t-" + std::to_string(i) + "-" + std::to_string(k);
      it.Kind = qt::ItemKind::kFile;
      it.Name = "photo-" + std::to_string(i) + "-" + std::to_string(k) + ".jpg";
      it.SizeBytes = 1000 + (i * 7919) % 5'000'000;
      r.TotalBytes += it.SizeBytes;
      r.Items.push_back(it);
    }
    r.ConfirmedBytes = r.TotalBytes;
  }
  std::vector<const qt::HistoryRecord*> ptrs;
  for (const auto& r : records) ptrs.push_back(&r);
  fs::create_directories(configDir);
  std::ofstream(configDir / qt::kHistoryFileName) << qt::EncodeHistoryRecords(ptrs);
}

// The history rows that exist as items: only those in sight (and the view's small cache).
int countRows(QQuickItem* item) {
  int n = item->objectName().startsWith("hist-row-") ? 1 : 0;
  for (QQuickItem* child : item->childItems()) n += countRows(child);
  return n;
}

// Main-thread milliseconds of `step` and the frame that follows it.
double timed(QQuickWindow* win, const std::function<void()>& step) {
  bool swapped = false;
  auto c = QObject::connect(win, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
  QElapsedTimer t;
  t.start();
  step();
  win->update();
  while (!swapped && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  QObject::disconnect(c);
  return ms;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-22s median %7.2f ms  max %7.2f ms  (%zu runs)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  QTemporaryDir tmp;
  const fs::path root = tmp.path().toStdString();
  writeHistory(root / "config", n);

  const qt::EngineEnvironment env = LoopbackEngineEnvironment(root, "bench-desk");

  kd::EngineBridge bridge;
  auto engine = kd::EngineLink::Start(root / "config", bridge.ChangeCallback(), &env);
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().Text().c_str());
    return 1;
  }
  kestrava::locales::SetCurrentLocale("en");
  kd::ShellState state;
  kd::DesktopApp app(**engine, false);
  kd::DesktopShell shell(app, **engine, state, nullptr, {});
  bridge.Attach(&app, &shell);
  (void)state.AppCreated();
  QQuickWindow* win = shell.showWindow(true);
  if (!win || !QTest::qWaitForWindowExposed(win)) return 1;
  kd::HistoryScreen& hist = *app.history();
  QElapsedTimer loading;
  loading.start();
  while (hist.listCount() < n && loading.elapsed() < 20000) QTest::qWait(5);
  std::printf("history records        %d (read off the main thread in %lld ms)\n", hist.listCount(),
              static_cast<long long>(loading.elapsed()));
  QTest::qWait(200);

  std::vector<double> open, keys, sorts;
  for (int round = 0; round < 5; ++round) {
    open.push_back(timed(win, [&] { app.setActiveTab("history"); }));
    QTest::qWait(50);
    if (round < 4) {
      (void)timed(win, [&] { app.setActiveTab("receive"); });
      QTest::qWait(50);
    }
  }
  hist.openSearch();
  const QString query = "photo-4999";
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= query.size(); ++i) keys.push_back(timed(win, [&] { hist.setQuery(query.left(i)); }));
    for (int i = query.size() - 1; i >= 0; --i) keys.push_back(timed(win, [&] { hist.setQuery(query.left(i)); }));
  }
  hist.closeSearch();
  for (int round = 0; round < 3; ++round)
    for (int s : {1, 2, 3, 0}) sorts.push_back(timed(win, [&] { hist.setSort(s); }));
  QTest::qWait(200);
  std::vector<double> direct;
  for (int round = 0; round < 10; ++round) {
    QElapsedTimer t;
    t.start();
    hist.setSort(round % 4);
    direct.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  {
    const auto listed = (*engine)->HistoryRecords();
    std::vector<double> build;
    for (int round = 0; round < 10; ++round) {
      QElapsedTimer t;
      t.start();
      auto l = kestrava::appmodel::buildHistoryList(listed, {}, {0, 0, round % 4, round % 2 ? "photo-49" : ""});
      build.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    report("build list (plain C++)", build);
  }
  QTest::qWait(100);
  std::printf("rows built             %d of %d\n", countRows(win->contentItem()), hist.rows()->rowCount());
  report("sort, list only", direct);
  report("open history tab", open);
  report("search keystroke", keys);
  report("sort change", sorts);
  std::printf("resident memory        %ld KiB with the tab shown\n", rssKiB());
  bridge.Attach(nullptr, nullptr);
  return 0;
}
