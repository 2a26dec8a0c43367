// CPU cost of history saves during a transfer: a RUNNING record saved at 500 saves a second into
// a store of 300 records, with progress writes coalesced, against rewriting the file every time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <thread>

#include "common/random.hpp"
#include "quicktransfer/history/history_store.hpp"

namespace {

namespace fs = std::filesystem;
using kestrava::quicktransfer::HistoryItem;
using kestrava::quicktransfer::HistoryRecord;
using kestrava::quicktransfer::HistoryState;
using kestrava::quicktransfer::ItemKind;
using kestrava::quicktransfer::HistoryStore;

constexpr double kSavesPerSecond = 500;

double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct BenchStore {
  fs::path dir;
  std::shared_ptr<HistoryStore> store;

  explicit BenchStore(std::shared_ptr<const kestrava::common::Clock> clock) {
    dir = fs::temp_directory_path() / ("kestrava-history-bench-" + *kestrava::common::RandomHex(6));
    fs::create_directories(dir);
    store = HistoryStore::OpenHistoryStore(dir, std::move(clock));
    for (int i = 0; i < 299; ++i) {
      HistoryRecord r = sample("done-" + std::to_string(i), HistoryState::kCompleted);
      r.UpdatedAtMilli = 1'600'000'000'000 + i;
      (void)store->Save(r);
    }
  }
  ~BenchStore() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static HistoryRecord sample(std::string id, HistoryState state) {
    HistoryRecord r;
    r.ID = std::move(id);
    r.PeerName = "Pixel of a friend";
    r.SessionID = "2c1f0f1e-8f3a-4d5e-9a6b-1c2d3e4f5a6b";
    r.State = state;
    r.TotalBytes = 8LL << 30;
    for (int i = 0; i < 3; ++i) {
      HistoryItem item;
      item.TransferID = "0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(i);
      item.Kind = ItemKind::kFile;
      item.Name = "holiday video part " + std::to_string(i) + ".mp4";
      item.SizeBytes = r.TotalBytes / 3;
      item.SavedPath = "/home/user/Downloads/Kestrava/" + item.Name;
      r.Items.push_back(item);
    }
    return r;
  }
};

// The time of the process (the saving thread and the store's background writer) per save, and
// what that is as a share of one core at 500 saves a second.
void report(benchmark::State& state, double cpuSeconds, std::int64_t saves) {
  const double perSave = cpuSeconds / static_cast<double>(saves);
  state.counters["cpu_us_per_save"] = perSave * 1e6;
  state.counters["core_pct_at_500_per_s"] = perSave * kSavesPerSecond * 100;
}

// Simulated time: each save is 2 ms after the previous one, so a second passes every 500 saves
// and the store writes its file once per simulated second.
void BM_SaveRunningCoalesced(benchmark::State& state) {
  auto clock = std::make_shared<kestrava::common::ManualClock>();
  BenchStore b(clock);
  HistoryRecord r = BenchStore::sample("running", HistoryState::kRunning);
  (void)b.store->Save(r);
  std::int64_t saves = 0;
  const double start = processCPUSeconds();
  for (auto _ : state) {
    clock->Advance(std::chrono::milliseconds(2));
    r.ConfirmedBytes += 2 << 20;
    r.UpdatedAtMilli = clock->NowMilli();
    benchmark::DoNotOptimize(b.store->Save(r));
    ++saves;
  }
  report(state, processCPUSeconds() - start, saves);
}
BENCHMARK(BM_SaveRunningCoalesced)->MeasureProcessCPUTime();

// Real time at 500 ticks a second for two seconds: `tick` runs on each, and the process's CPU
// time over the whole run is reported per tick.
template <class Tick>
void runPacedRealTime(benchmark::State& state, Tick tick) {
  std::int64_t ticks = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = processCPUSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      next += std::chrono::milliseconds(2);
      std::this_thread::sleep_until(next);
      tick();
      ++ticks;
    }
    cpu += processCPUSeconds() - start;
  }
  report(state, cpu, ticks);
}

// Real time: a save on each tick with the real clock, the background writer flushing what the
// saves left pending.
void BM_SaveRunningRealTime(benchmark::State& state) {
  BenchStore b(kestrava::common::RealClock());
  HistoryRecord r = BenchStore::sample("running", HistoryState::kRunning);
  (void)b.store->Save(r);
  runPacedRealTime(state, [&] {
    r.ConfirmedBytes += 2 << 20;
    r.UpdatedAtMilli = 0;
    benchmark::DoNotOptimize(b.store->Save(r));
  });
}
BENCHMARK(BM_SaveRunningRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The harness of the real-time run alone (waking 500 times a second without saving), to be
// subtracted from its figure.
void BM_RealTimeHarnessOnly(benchmark::State& state) {
  runPacedRealTime(state, [] {});
}
BENCHMARK(BM_RealTimeHarnessOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: every save rewrites and flushes the whole file (what a finished record gets).
void BM_SaveRewritingEveryTime(benchmark::State& state) {
  auto clock = std::make_shared<kestrava::common::ManualClock>();
  BenchStore b(clock);
  HistoryRecord r = BenchStore::sample("finished", HistoryState::kCompleted);
  std::int64_t saves = 0;
  const double start = processCPUSeconds();
  for (auto _ : state) {
    clock->Advance(std::chrono::milliseconds(2));
    r.UpdatedAtMilli = clock->NowMilli();
    benchmark::DoNotOptimize(b.store->Save(r));
    ++saves;
  }
  report(state, processCPUSeconds() - start, saves);
}
BENCHMARK(BM_SaveRewritingEveryTime)->MeasureProcessCPUTime();

}  // namespace
