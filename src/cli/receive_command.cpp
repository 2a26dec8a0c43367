// `kestrava receive`: runs the engine and its receiver until interrupted, printing one line per
// event for scripts and asking on standard input about each offer that waits for the user.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/terminal.hpp"
#include "common/strings.hpp"
#include "quicktransfer/receiver.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;
using namespace std::chrono_literals;

constexpr auto kTick = 100ms;

// Offers from the receiver's threads, and lines from standard input, for the main loop.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<qt::PendingOffer, bool>> offers;  // bool: approved by the trusted rule
  std::deque<std::optional<std::string>> lines;          // nullopt: end of input
  bool readerStarted = false;
};

// Text on one line: line breaks and other control characters become spaces or "?".
std::string oneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return Printable(s);
}

std::size_t itemCount(const qt::Manifest& m) {
  return m.Kind == qt::kind::kBatch && m.Items ? m.Items->size() : 1;
}

std::optional<std::string> nextLine(const std::shared_ptr<Inbox>& inbox) {
  std::unique_lock lock(inbox->mu);
  if (!inbox->readerStarted) {
    inbox->readerStarted = true;
    // Standard input is read on its own thread so that a signal still ends the program while
    // the prompt waits; the thread is left behind at exit, still blocked in getline, so it owns
    // a share of the inbox it writes to rather than borrowing the caller's.
    std::thread([inbox] {
      for (;;) {
        std::string line;
        const bool ok = static_cast<bool>(std::getline(std::cin, line));
        {
          std::lock_guard l(inbox->mu);
          inbox->lines.push_back(ok ? std::optional<std::string>(line) : std::nullopt);
        }
        inbox->cv.notify_all();
        if (!ok) return;
      }
    }).detach();
  }
  while (inbox->lines.empty()) {
    if (Interrupted()) return std::nullopt;
    inbox->cv.wait_for(lock, kTick);
  }
  auto line = inbox->lines.front();
  if (line) inbox->lines.pop_front();  // end of input stays for every later prompt
  return line;
}

}  // namespace

int RunReceiverCommand(Invocation& inv, const Command& cmd,
                       const std::function<int(quicktransfer::Engine&)>& onStarted) {
  auto args = ParseArgs(inv.args, {"--dir", "--port", "--exit-after"});
  if (auto rc = EndsBeforeRun(inv, cmd, args)) return *rc;
  std::string listen = "0.0.0.0:0";
  long exitAfter = -1;
  constexpr std::string_view kBadNumber = "--port needs 0 to 65535 and --exit-after a count above 0";
  if (auto it = args->options.find("--port"); it != args->options.end()) {
    const auto port = ParseIntOption(it->second, 0, 65535);
    if (!port) return UsageError(inv, cmd.name, kBadNumber);
    listen = fmt::format("0.0.0.0:{}", *port);
  }
  if (auto it = args->options.find("--exit-after"); it != args->options.end()) {
    const auto count = ParseIntOption(it->second, 1, std::numeric_limits<long>::max());
    if (!count) return UsageError(inv, cmd.name, kBadNumber);
    exitAfter = *count;
  }

  auto inbox = std::make_shared<Inbox>();
  qt::EngineEnvironment env = qt::PlatformEngineEnvironment();
  env.receiverListenAddr = listen;
  auto engine = qt::StartEngine(
      inv.global.configDir, nullptr,
      [inbox](const qt::PendingOffer& offer) {
        {
          std::lock_guard lock(inbox->mu);
          inbox->offers.emplace_back(offer, false);
        }
        inbox->cv.notify_all();
      },
      env);
  if (!engine) {
    return Failure(inv, "failed to initialize Kestrava Quick Transfer engine: " +
                            engine.error().Text());
  }
  qt::Receiver* receiver = (*engine)->Receiver();
  receiver->SetOnAutoApproved([inbox](const qt::PendingOffer& offer) {
    {
      std::lock_guard lock(inbox->mu);
      inbox->offers.emplace_back(offer, true);
    }
    inbox->cv.notify_all();
  });
  if (auto it = args->options.find("--dir"); it != args->options.end()) {
    // For this run only: the receiver's folder changes, the settings keep theirs.
    if (auto st = receiver->SetReceiveDir(sysplatform::fsatomic::PathFromUTF8(it->second)); !st) {
      return Failure(inv, st.error().Text());
    }
  }
  const InterruptGuard interrupts;

  inv.out << "listening: port=" << receiver->Port()
          << " fingerprint=" << (*engine)->Identity()->CertSHA256Hex() << std::endl;
  if (onStarted) {
    if (const int rc = onStarted(**engine); rc != kExitOK) {
      (void)(*engine)->Close();
      return rc;
    }
  }

  auto history = (*engine)->History();
  const std::int64_t startedAt = common::RealClock()->NowMilli() - 1000;
  std::set<std::string> reported;
  std::map<std::string, std::string> finishedOnce;  // record id -> state seen one tick ago
  long ended = 0;
  ProgressLine bar(inv.err, StderrIsTerminal());

  auto reportEnded = [&] {
    for (const auto& rec : history->List()) {
      if (rec.Outbound || rec.UpdatedAtMilli < startedAt || reported.contains(rec.ID)) continue;
      if (qt::Active(rec.State)) continue;
      // A failing channel writes its outcome in two quick steps; report a state that held
      // for a whole tick.
      auto seen = finishedOnce.find(rec.ID);
      if (seen == finishedOnce.end() || seen->second != rec.State) {
        finishedOnce[rec.ID] = rec.State;
        continue;
      }
      reported.insert(rec.ID);
      bar.clear();
      const auto texts = receiver->ReceivedTexts();
      for (const auto& item : rec.Items) {
        if (!item.SavedPath.empty()) inv.out << "saved: " << Printable(item.SavedPath) << "\n";
        if (item.Kind != qt::kind::kText || rec.State != "COMPLETED") continue;
        for (const auto& t : texts) {
          if (t.ID == item.TransferID) {
            inv.out << "text: from=\"" << oneLine(t.SenderName) << "\" " << oneLine(t.Text)
                    << "\n";
          }
        }
      }
      inv.out << "done: session=" << rec.SessionID << " state=" << rec.State
              << " bytes=" << rec.ConfirmedBytes;
      if (!rec.ErrorMessage.empty()) inv.out << " reason=\"" << oneLine(rec.ErrorMessage) << "\"";
      inv.out << std::endl;
      ++ended;
    }
  };

  auto drawProgress = [&] {
    if (!bar.enabled()) return;  // spares asking the receiver every tick
    const auto active = receiver->ActiveReceiveSessions();
    if (active.empty()) return;
    const auto& v = active.front();
    bar.update(v.ConfirmedBytes, v.TotalBytes, v.SpeedBps);
  };

  std::vector<qt::NearbyPeer> shownPeers;
  while (!Interrupted() && (exitAfter < 0 || ended < exitAfter)) {
    std::optional<std::pair<qt::PendingOffer, bool>> offer;
    {
      std::unique_lock lock(inbox->mu);
      inbox->cv.wait_for(lock, kTick, [&] { return !inbox->offers.empty(); });
      if (!inbox->offers.empty()) {
        offer = std::move(inbox->offers.front());
        inbox->offers.pop_front();
      }
    }
    if (offer) {
      const qt::PendingOffer& o = offer->first;
      bar.clear();
      inv.out << "offer: session=" << o.SessionID << " from=\"" << oneLine(o.SenderName)
              << "\" items=" << itemCount(o.Manifest) << " bytes=" << o.Manifest.SizeBytes
              << " conflicts=" << o.Conflicts.size()
              << " verified=" << (o.SenderCertSHA256.empty() ? "no" : "yes") << std::endl;
      if (offer->second) {
        inv.out << "auto-accepted: session=" << o.SessionID << std::endl;
      } else {
        inv.out << "accept? [y]es / [r]eplace / [N]o: " << std::flush;
        const auto line = nextLine(inbox);
        const std::string answer =
            common::ToLowerASCII(common::TrimSpace(line.value_or("")));
        if (!line) inv.out << "\n";
        common::Status st;
        if (answer == "y" || answer == "yes") {
          st = receiver->Approve(o.SessionID, o.ManifestSHA256, qt::decision::kKeepBoth);
        } else if (answer == "r" || answer == "replace") {
          st = receiver->Approve(o.SessionID, o.ManifestSHA256, qt::decision::kReplace);
        } else {
          st = receiver->Reject(o.SessionID);
        }
        if (!st) inv.err << "kestrava: " << st.error().Text() << std::endl;
      }
    }
    reportEnded();
    if (auto now = (*engine)->NearbyPeers(); now != shownPeers) {
      shownPeers = std::move(now);
      bar.clear();
      inv.out << "peers: " << shownPeers.size() << std::endl;
    }
    drawProgress();
  }
  bar.clear();
  (void)(*engine)->Close();
  // Transfers the stop interrupted are reported too (their records are final now).
  for (int i = 0; i < 2; ++i) reportEnded();
  return kExitOK;
}

namespace {
int runReceive(Invocation& inv) { return RunReceiverCommand(inv, kReceiveCommand, nullptr); }
}  // namespace

const Command kReceiveCommand{
    "receive", "receive [--dir DIR] [--port N] [--exit-after N]",
    "Receive files, folders and texts until interrupted.",
    "Starts the receiver and prints one line per event: listening, offer (followed by the\n"
    "prompt \"accept? [y]es / [r]eplace / [N]o: \" read from standard input, or auto-accepted\n"
    "for a verified trusted sender), saved, text and done. --dir receives into DIR for this run\n"
    "only, --port listens on port N instead of one the system chooses, --exit-after stops after\n"
    "N transfers have ended. Ctrl-C stops it; running transfers end INTERRUPTED.\n",
    runReceive};

}  // namespace kestrava::cli
