// The worst time of each call a front end makes on its UI thread, measured while two in-process
// engines move 1 GiB over loopback, with short offers beside it that the user approves or
// declines: the goal is every call under 2 ms. Prints one row per call (count, median,
// 99th percentile, worst, in microseconds). Usage: front_end_calls [MiB]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "appmodel/app_model.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "support/engine/loopback_engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace qt = kestrava::quicktransfer;
using kestrava::testsupport::LoopbackEngineEnvironment;
using Clock = std::chrono::steady_clock;

// Context switches of the calling thread so far: involuntary ones (the scheduler took the CPU
// away) and voluntary ones (the thread waited: a lock, the disk).
struct Switches {
  long involuntary = 0;
  long voluntary = 0;
};
Switches switchesNow() {
  struct rusage u {};
  ::getrusage(RUSAGE_THREAD, &u);
  return {u.ru_nivcsw, u.ru_nvcsw};
}

struct Timings {
  std::vector<double> micros;
  double worstUnpreempted = 0;  // the worst of the calls the scheduler did not interrupt
  std::size_t waited = 0;       // calls that blocked at least once

  void add(Clock::duration d, const Switches& before, const Switches& after) {
    const double us = std::chrono::duration<double, std::micro>(d).count();
    micros.push_back(us);
    if (after.involuntary == before.involuntary) worstUnpreempted = std::max(worstUnpreempted, us);
    if (after.voluntary != before.voluntary) ++waited;
  }
  double at(double q) {
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1));
    return micros[i];
  }
};

std::map<std::string, Timings> gTimes;

template <typename F>
auto timed(const std::string& name, F&& call) {
  const Switches before = switchesNow();
  const auto start = Clock::now();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    const auto took = Clock::now() - start;
    gTimes[name].add(took, before, switchesNow());
  } else {
    auto result = call();
    const auto took = Clock::now() - start;
    gTimes[name].add(took, before, switchesNow());
    return result;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const fs::path root = fs::temp_directory_path() / ("kestrava-fe-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "src");
  struct cleanup {
    fs::path p;
    ~cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removeAtEnd{root};

  // A sparse source: it streams, hashes and is written like any file without filling the disk
  // on the sending side.
  const fs::path source = root / "src" / "large.bin";
  {
    const int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, mib * 1024 * 1024) != 0) return 1;
    ::close(fd);
  }

  auto rx = qt::StartEngine(root / "cfg-rx", nullptr, nullptr,
                            LoopbackEngineEnvironment(root / "receiver", "receiver"));
  auto tx = qt::StartEngine(root / "cfg-tx", nullptr, nullptr,
                            LoopbackEngineEnvironment(root / "sender", "sender"));
  if (!rx || !tx) {
    std::fprintf(stderr, "start failed: %s\n",
                 (!rx ? rx.error().Text() : tx.error().Text()).c_str());
    return 1;
  }
  qt::Engine& r = **rx;
  qt::Engine& t = **tx;

  qt::SendRequest req;
  req.items.push_back(*qt::PrepareDraftItem(source.string()));
  req.items.push_back(*qt::PrepareTextDraftItem("a note with it"));
  req.target = qt::DirectTarget{"127.0.0.1", r.ReceiverPort(), r.Identity()->CertSHA256Hex()};
  const qt::SendHandle send = timed("Engine::Send", [&] { return t.Send(std::move(req)); });

  // Three short offers beside the large send, one at a time (the receiver admits four sessions a
  // minute from one address): a file whose name is a folder on the receiving side, for which
  // Replace is refused from memory on every round until it is declined, then a text approved and
  // a text declined, so that decisions are timed while the disk is busy.
  constexpr int kSmallOffers = 3;
  constexpr int kRefusedRounds = 200;
  fs::create_directories(r.ReceiveDir() / "taken.txt");
  {
    const int fd = ::open((root / "src" / "taken.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, "x", 1) != 1) return 1;
    ::close(fd);
  }
  int smallIssued = 0;
  int smallAnswered = 0;
  int refusedTries = 0;
  std::vector<qt::SendHandle> smallSends;
  auto smallInFlight = [&] {
    return std::any_of(smallSends.begin(), smallSends.end(), [](const qt::SendHandle& h) {
      const auto st = h.Status();
      return st && !qt::Finished(st->state);
    });
  };

  kestrava::appmodel::AppModel rxModel;
  kestrava::appmodel::AppModel txModel;
  // The receiving front end approves the offer from its own loop, as a window would.
  bool approved = false;
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::minutes(10);
  int round = 0;
  while (Clock::now() < deadline) {
    rxModel.Apply(timed("Engine::TakeEvents (receiver)", [&] { return r.TakeEvents(); }));
    txModel.Apply(timed("Engine::TakeEvents (sender)", [&] { return t.TakeEvents(); }));
    const auto offers = timed("Engine::PendingOffers", [&] { return r.PendingOffers(); });
    for (const auto& offer : offers) {
      if (offer.Manifest.SizeBytes >= mib * 1024 * 1024) {
        if (approved) continue;
        approved = timed("Engine::Approve", [&] {
                     return r.Approve(offer.SessionID, offer.ManifestSHA256,
                                      qt::ConflictDecision::kKeepBoth);
                   }).has_value();
      } else if (!offer.CanReplaceAll && refusedTries++ < kRefusedRounds) {
        (void)timed("Engine::Approve (Replace refused)", [&] {
          return r.Approve(offer.SessionID, offer.ManifestSHA256, qt::ConflictDecision::kReplace);
        });
      } else if (offer.CanReplaceAll && smallAnswered++ % 2 == 0) {
        (void)timed("Engine::Approve", [&] {
          return r.Approve(offer.SessionID, offer.ManifestSHA256, qt::ConflictDecision::kKeepBoth);
        });
      } else {
        (void)timed("Engine::Reject", [&] { return r.Reject(offer.SessionID); });
      }
    }
    if (smallIssued < kSmallOffers && !smallInFlight()) {
      qt::SendRequest small;
      small.items.push_back(smallIssued == 0
                                ? *qt::PrepareDraftItem((root / "src" / "taken.txt").string())
                                : *qt::PrepareTextDraftItem("note " + std::to_string(smallIssued)));
      small.target = qt::DirectTarget{"127.0.0.1", r.ReceiverPort(), r.Identity()->CertSHA256Hex()};
      smallSends.push_back(t.Send(std::move(small)));
      ++smallIssued;
    }
    // An empty call: its worst time is what the scheduler alone costs on this machine, the
    // floor under every other row.
    timed("(empty call, for reference)", [] {});
    (void)timed("Engine::ActiveReceiveSessions", [&] { return r.ActiveReceiveSessions(); });
    (void)timed("Engine::CompletedReceiveSummary", [&] { return r.CompletedReceiveSummary(); });
    (void)timed("Engine::ReceivedTexts", [&] { return r.ReceivedTexts(); });
    (void)timed("Engine::NearbyPeers", [&] { return r.NearbyPeers(); });
    (void)timed("Engine::LANStatus", [&] { return r.LANStatus(); });
    (void)timed("Engine::Settings", [&] { return r.Settings(); });
    (void)timed("Engine::TrustedPeers", [&] { return r.TrustedPeers(); });
    (void)timed("Engine::HistoryRecords", [&] { return r.HistoryRecords(); });
    (void)timed("Engine::Sends", [&] { return t.Sends(); });
    const auto status = timed("SendHandle::Status", [&] { return send.Status(); });
    // A setting changed now and then, as a user would.
    if (round % 50 == 0) {
      (void)timed("Engine::SetThemeMode", [&] { return r.SetThemeMode(round % 100 ? "dark" : "light"); });
      (void)timed("Engine::SetCloseToTray", [&] { return t.SetCloseToTray(round % 100 != 0); });
    }
    ++round;
    if (status && qt::Finished(status->state) && smallIssued == kSmallOffers && !smallInFlight()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a busy window's frame pace
  }
  const double secs = std::chrono::duration<double>(Clock::now() - started).count();
  const auto status = send.Status();
  const bool ok = status && status->state == qt::SendState::kCompleted;
  std::printf("transfer: %lld MiB %s in %.1f s (%.0f MiB/s), %d UI rounds\n",
              static_cast<long long>(mib), ok ? "completed" : "did NOT complete", secs,
              static_cast<double>(mib) / secs, round);
  if (status && !ok) std::printf("the large send ended: %s\n", status->error.c_str());
  int smallFailed = 0;
  for (const auto& h : smallSends) {
    const auto st = h.Status();
    if (st && st->state == qt::SendState::kFailed && st->error != "declined by receiver") {
      if (smallFailed++ == 0) std::printf("a short text's send failed: %s\n", st->error.c_str());
    }
  }
  std::printf("short offers beside it: %d (Replace refused %d times), failed otherwise: %d\n",
              smallIssued, std::min(refusedTries, kRefusedRounds), smallFailed);
  // "unpreempted": the worst of the calls during which the scheduler did not take the CPU away,
  // which is what the call itself costs; "waited": calls that blocked (a lock or the disk).
  std::printf("%-36s %7s %9s %9s %10s %12s %7s\n", "call", "count", "median us", "p99 us",
              "worst us", "unpreempted", "waited");
  double worst = 0;
  std::string worstName;
  for (auto& [name, t] : gTimes) {
    const double w = t.at(1.0);
    std::printf("%-36s %7zu %9.1f %9.1f %10.1f %12.1f %7zu\n", name.c_str(), t.micros.size(),
                t.at(0.5), t.at(0.99), w, t.worstUnpreempted, t.waited);
    if (name.starts_with("(")) continue;
    if (w > worst) {
      worst = w;
      worstName = name;
    }
  }
  std::printf("worst front-end call: %s, %.1f us (goal: under 2000 us)\n", worstName.c_str(), worst);
  (void)t.Close();
  (void)r.Close();
  return ok ? 0 : 1;
}
