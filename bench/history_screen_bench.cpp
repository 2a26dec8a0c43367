// The History tab with a generated history of N records (default 5000, one in 25 of them in the
// trash): main-thread time of every step a user takes there, each up to the next frame drawn (so
// the frame itself is included), median and worst of 20 against the frame budget of 16 ms, as
// time passed and as the main thread's own CPU time (what the step costs the UI thread, whatever
// else the machine runs): opening the tab, a search keystroke, a sort change, a filter change, a
// view change (list and trash) and expanding or collapsing a batch; then the plain list
// computation and the list update alone, how many rows exist as items, and resident memory with
// the tab shown. Run it with 0 for the empty baseline.
//   history_screen_bench [N]
// Under Xvfb (QT_QPA_PLATFORM=xcb) Mesa's OpenGL draws the frame on the render thread; offscreen,
// the software renderer draws it on the main thread. Its engine listens on loopback only and
// starts no discovery.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <ctime>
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
    // Trashed a day ago, so that the trash keeps them.
    if (i % 25 == 0) r.TrashedAtMilli = QDateTime::currentMSecsSinceEpoch() - 86'400'000 + i;
    // Batches of six, one of them the newest record (in sight when the tab opens).
    const int items = i % 10 == 9 ? 6 : 1;
    for (int k = 0; k < items; ++k) {
      qt::HistoryItem it;
      it.TransferID = "t-" + std::to_string(i) + "-" + std::to_string(k);
      it.Kind = qt::ItemKind::kFile;
      it.Name = "photo-" + std::to_string(i) + "-" + std::to_string(k) + ".jpg";
      it.SizeBytes = 1000 + (i * 7919) % 5'000'000;
      // The trash keeps a record while one of its items lies in the vault.
      if (r.TrashedAtMilli > 0) it.TrashedPath = (configDir / "vault" / it.Name).string();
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
  // Rows kept for reuse are hidden.
  if (!item->isVisible()) return 0;
  int n = item->objectName().startsWith("hist-row-") ? 1 : 0;
  for (QQuickItem* child : item->childItems()) n += countRows(child);
  return n;
}

// The main thread's own CPU time: what it spent, whatever else the machine was doing.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Main-thread milliseconds of a step up to the frame that follows it, as time passed and as the
// thread's CPU time, and of the step alone.
struct Timing {
  std::vector<double> step;
  std::vector<double> frame;
  std::vector<double> cpu;
  std::size_t size() const { return frame.size(); }
  void resize(std::size_t n) {
    step.resize(n);
    frame.resize(n);
    cpu.resize(n);
  }
};

void timed(Timing& into, QQuickWindow* win, const std::function<void()>& step) {
  bool swapped = false;
  auto c = QObject::connect(win, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
  const double cpu0 = threadCpuMs();
  QElapsedTimer t;
  t.start();
  step();
  into.step.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  win->update();
  while (!swapped && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  into.frame.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  into.cpu.push_back(threadCpuMs() - cpu0);
  QObject::disconnect(c);
}

constexpr double kFrameBudgetMs = 16.0;

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-22s median %7.2f ms  worst %7.2f ms  (%zu runs)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

// Up to the frame, as time passed and as the main thread's CPU time, each against the budget;
// the step alone beside them.
void report(const char* what, Timing t) {
  for (auto* v : {&t.frame, &t.step, &t.cpu}) std::sort(v->begin(), v->end());
  auto verdict = [](const std::vector<double>& v) { return v.back() < kFrameBudgetMs ? "met" : "NOT met"; };
  std::printf("%-22s %6.2f / %6.2f ms %-7s | %6.2f / %6.2f ms %-7s | %5.2f / %5.2f ms\n", what,
              t.frame[t.frame.size() / 2], t.frame.back(), verdict(t.frame), t.cpu[t.cpu.size() / 2], t.cpu.back(),
              verdict(t.cpu), t.step[t.step.size() / 2], t.step.back());
}

// The id of the first batch (a record of several items) among the first rows of the list.
QString batchInSight(QAbstractItemModel& rows) {
  for (int i = 0; i < std::min(rows.rowCount(), 5); ++i) {
    const QModelIndex at = rows.index(i, 0);
    if (rows.data(at, kd::HistoryListModel::MultiRole).toBool())
      return rows.data(at, kd::HistoryListModel::RecordIdRole).toString();
  }
  return {};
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
  while (hist.listCount() + hist.trashCount() < n && loading.elapsed() < 20000) QTest::qWait(5);
  std::printf("history records        %d listed, %d in the trash (read off the main thread in %lld ms)\n",
              hist.listCount(), hist.trashCount(), static_cast<long long>(loading.elapsed()));
  QTest::qWait(200);

  constexpr int kRuns = 20;
  Timing open, keys, sorts, filters, views, batches, away;
  for (int round = 0; round < kRuns; ++round) {
    timed(open, win, [&] { app.setActiveTab("history"); });
    QTest::qWait(20);
    if (round < kRuns - 1) {
      timed(away, win, [&] { app.setActiveTab("receive"); });
      QTest::qWait(20);
    }
  }
  hist.openSearch();
  const QString query = "photo-4999";
  for (int round = 0; keys.size() < kRuns; ++round) {
    for (int i = 1; i <= query.size(); ++i) timed(keys, win, [&] { hist.setQuery(query.left(i)); });
    for (int i = query.size() - 1; i >= 0; --i) timed(keys, win, [&] { hist.setQuery(query.left(i)); });
  }
  hist.closeSearch();
  for (int round = 0; sorts.size() < kRuns; ++round)
    for (int s : {1, 2, 3, 0}) timed(sorts, win, [&] { hist.setSort(s); });
  for (int round = 0; filters.size() < kRuns; ++round)
    for (int f : {1, 2, 0}) timed(filters, win, [&] { hist.setFilter(f); });
  for (int round = 0; views.size() < kRuns; ++round)
    for (int v : {1, 0}) timed(views, win, [&] { hist.setView(v); });
  const QString batch = batchInSight(*hist.rows());
  if (batch.isEmpty()) {
    std::fprintf(stderr, "no batch in sight to expand\n");
    return 1;
  }
  for (int round = 0; round < kRuns; ++round) timed(batches, win, [&] { hist.toggleExpanded(batch); });
  for (auto* steps : {&keys, &sorts, &filters, &views}) steps->resize(kRuns);
  QTest::qWait(200);
  std::vector<double> direct;
  for (int round = 0; round < 10; ++round) {
    QElapsedTimer t;
    t.start();
    hist.setSort(round % 4);
    direct.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  {
    const auto listed = kestrava::appmodel::indexHistory((*engine)->HistoryRecords());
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
  std::printf("each step up to its frame drawn, median / worst of %d against the %.0f ms frame:\n", kRuns,
              kFrameBudgetMs);
  std::printf("%-22s %-24s | %-24s | %s\n", "", "time passed", "main thread's CPU time", "step alone");
  report("open history tab", open);
  report("search keystroke", keys);
  report("sort change", sorts);
  report("filter change", filters);
  report("view change", views);
  report("expand/collapse batch", batches);
  std::printf("resident memory        %ld KiB with the tab shown\n", rssKiB());
  bridge.Attach(nullptr, nullptr);
  return 0;
}
