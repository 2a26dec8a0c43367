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

struct receiverOptions {
  std::string listen = "0.0.0.0:0";
  long exitAfter = -1;  // below 0: until interrupted
  std::optional<std::string> dir;
};

// The options of receive and code, or the exit code when the command ends at them.
std::optional<int> parseReceiverOptions(Invocation& inv, const Command& cmd, receiverOptions& out) {
  auto args = ParseArgs(inv.args, {"--dir", "--port", "--exit-after"});
  if (auto rc = EndsBeforeRun(inv, cmd, args)) return rc;
  constexpr std::string_view kBadNumber =
      "--port needs 0 to 65535 and --exit-after a count above 0";
  if (auto it = args->options.find("--port"); it != args->options.end()) {
    const auto port = ParseIntOption(it->second, 0, 65535);
    if (!port) return UsageError(inv, cmd.name, kBadNumber);
    out.listen = fmt::format("0.0.0.0:{}", *port);
  }
  if (auto it = args->options.find("--exit-after"); it != args->options.end()) {
    const auto count = ParseIntOption(it->second, 1, std::numeric_limits<long>::max());
    if (!count) return UsageError(inv, cmd.name, kBadNumber);
    out.exitAfter = *count;
  }
  if (auto it = args->options.find("--dir"); it != args->options.end()) out.dir = it->second;
  return std::nullopt;
}

// Everything the run writes while it receives: the lines for finished transfers, each once,
// and the progress bar, which every line clears first.
class reporter {
 public:
  reporter(Invocation& inv, qt::Engine& engine)
      : inv_(inv),
        receiver_(*engine.Receiver()),
        history_(engine.History()),
        bar_(inv.err, StderrIsTerminal()) {}

  long ended() const { return ended_; }

  // Makes room for a line on the terminal.
  void clearProgress() { bar_.clear(); }

  void reportEnded() {
    for (const auto& rec : history_->List()) {
      if (rec.Outbound || rec.UpdatedAtMilli < startedAt_ || reported_.contains(rec.ID)) continue;
      if (qt::Active(rec.State)) continue;
      // A failing channel writes its outcome in two quick steps; report a state that held
      // for a whole tick.
      auto seen = finishedOnce_.find(rec.ID);
      if (seen == finishedOnce_.end() || seen->second != rec.State) {
        finishedOnce_[rec.ID] = rec.State;
        continue;
      }
      reported_.insert(rec.ID);
      bar_.clear();
      const auto texts = receiver_.ReceivedTexts();
      for (const auto& item : rec.Items) {
        if (!item.SavedPath.empty()) inv_.out << "saved: " << Printable(item.SavedPath) << "\n";
        if (item.Kind != qt::kind::kText || rec.State != "COMPLETED") continue;
        for (const auto& t : texts) {
          if (t.ID == item.TransferID) {
            inv_.out << "text: from=\"" << oneLine(t.SenderName) << "\" " << oneLine(t.Text)
                     << "\n";
          }
        }
      }
      inv_.out << "done: session=" << rec.SessionID << " state=" << rec.State
               << " bytes=" << rec.ConfirmedBytes;
      if (!rec.ErrorMessage.empty()) inv_.out << " reason=\"" << oneLine(rec.ErrorMessage) << "\"";
      inv_.out << std::endl;
      ++ended_;
    }
  }

  void drawProgress() {
    if (!bar_.enabled()) return;  // spares asking the receiver every tick
    const auto active = receiver_.ActiveReceiveSessions();
    if (active.empty()) return;
    const auto& v = active.front();
    bar_.update(v.ConfirmedBytes, v.TotalBytes, v.SpeedBps);
  }

 private:
  Invocation& inv_;
  qt::Receiver& receiver_;
  std::shared_ptr<qt::HistoryStore> history_;
  // Records last changed before this run, less a second of slack, belong to earlier runs.
  const std::int64_t startedAt_ = common::RealClock()->NowMilli() - 1000;
  std::set<std::string> reported_;
  std::map<std::string, std::string> finishedOnce_;  // record id -> state seen one tick ago
  long ended_ = 0;
  ProgressLine bar_;
};

// Shows one offer and, unless the trusted rule approved it already, asks on standard input.
void answerOffer(Invocation& inv, qt::Receiver& receiver, const std::shared_ptr<Inbox>& inbox,
                 const qt::PendingOffer& o, bool autoApproved) {
  inv.out << "offer: session=" << o.SessionID << " from=\"" << oneLine(o.SenderName)
          << "\" items=" << itemCount(o.Manifest) << " bytes=" << o.Manifest.SizeBytes
          << " conflicts=" << o.Conflicts.size()
          << " verified=" << (o.SenderCertSHA256.empty() ? "no" : "yes") << std::endl;
  if (autoApproved) {
    inv.out << "auto-accepted: session=" << o.SessionID << std::endl;
    return;
  }
  inv.out << "accept? [y]es / [r]eplace / [N]o: " << std::flush;
  const auto line = nextLine(inbox);
  const std::string answer = common::ToLowerASCII(common::TrimSpace(line.value_or("")));
  if (!line) inv.out << "\n";
  common::Status st;
  if (answer == "y" || answer == "yes") {
    st = receiver.Approve(o.SessionID, o.ManifestSHA256, qt::decision::kKeepBoth);
  } else if (answer == "r" || answer == "replace") {
    st = receiver.Approve(o.SessionID, o.ManifestSHA256, qt::decision::kReplace);
  } else {
    st = receiver.Reject(o.SessionID);
  }
  if (!st) inv.err << "kestrava: " << st.error().Text() << std::endl;
}

// The next offer, waiting at most one tick for it.
std::optional<std::pair<qt::PendingOffer, bool>> nextOffer(Inbox& inbox) {
  std::unique_lock lock(inbox.mu);
  inbox.cv.wait_for(lock, kTick, [&] { return !inbox.offers.empty(); });
  if (inbox.offers.empty()) return std::nullopt;
  auto offer = std::move(inbox.offers.front());
  inbox.offers.pop_front();
  return offer;
}

// Closes the engine on every way out, before the interrupt guard declared ahead of it lets
// Ctrl-C end the program again. Closing twice is harmless.
struct engineCloser {
  qt::Engine& engine;
  ~engineCloser() { (void)engine.Close(); }
};

}  // namespace

int RunReceiverCommand(Invocation& inv, const Command& cmd,
                       const std::function<int(quicktransfer::Engine&)>& onStarted) {
  receiverOptions opts;
  if (auto rc = parseReceiverOptions(inv, cmd, opts)) return *rc;

  auto inbox = std::make_shared<Inbox>();
  auto queueOffer = [inbox](const qt::PendingOffer& offer, bool autoApproved) {
    {
      std::lock_guard lock(inbox->mu);
      inbox->offers.emplace_back(offer, autoApproved);
    }
    inbox->cv.notify_all();
  };
  qt::EngineEnvironment env = qt::PlatformEngineEnvironment();
  env.receiverListenAddr = opts.listen;
  auto engine = qt::StartEngine(
      inv.global.configDir, nullptr,
      [queueOffer](const qt::PendingOffer& offer) { queueOffer(offer, false); }, env);
  if (!engine) {
    return Failure(inv,
                   "failed to initialize Kestrava Quick Transfer engine: " + engine.error().Text());
  }
  qt::Receiver& receiver = *(*engine)->Receiver();
  receiver.SetOnAutoApproved(
      [queueOffer](const qt::PendingOffer& offer) { queueOffer(offer, true); });
  if (opts.dir) {
    // For this run only: the receiver's folder changes, the settings keep theirs.
    if (auto st = receiver.SetReceiveDir(sysplatform::fsatomic::PathFromUTF8(*opts.dir)); !st) {
      return Failure(inv, st.error().Text());
    }
  }
  const InterruptGuard interrupts;
  const engineCloser closer{**engine};

  inv.out << "listening: port=" << receiver.Port()
          << " fingerprint=" << (*engine)->Identity()->CertSHA256Hex() << std::endl;
  if (onStarted) {
    if (const int rc = onStarted(**engine); rc != kExitOK) return rc;
  }

  reporter report(inv, **engine);
  std::vector<qt::NearbyPeer> shownPeers;
  while (!Interrupted() && (opts.exitAfter < 0 || report.ended() < opts.exitAfter)) {
    if (auto offer = nextOffer(*inbox)) {
      report.clearProgress();
      answerOffer(inv, receiver, inbox, offer->first, offer->second);
    }
    report.reportEnded();
    if (auto now = (*engine)->NearbyPeers(); now != shownPeers) {
      shownPeers = std::move(now);
      report.clearProgress();
      inv.out << "peers: " << shownPeers.size() << std::endl;
    }
    report.drawProgress();
  }
  report.clearProgress();
  (void)(*engine)->Close();
  // Transfers the stop interrupted are reported too (their records are final now).
  for (int i = 0; i < 2; ++i) report.reportEnded();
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
