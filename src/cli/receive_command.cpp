// `kestrava receive`: runs the engine until interrupted, printing one line per event as the engine
// reports it and asking on standard input about each offer that waits for the user.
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
#include <stop_token>
#include <string>
#include <variant>
#include <algorithm>
#include <thread>

#include "appmodel/app_model.hpp"
#include "appmodel/offer_sheet.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/standard_input.hpp"
#include "cli/terminal.hpp"
#include "common/strings.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;
using namespace std::chrono_literals;

constexpr auto kTick = 100ms;

// Wake-ups from the engine's threads, and lines from standard input, for the main loop. Each line
// carries the prompt generation current when it was read, so a line typed before a prompt
// appeared never answers it.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  std::uint64_t generation = 0;
  std::deque<std::pair<std::uint64_t, std::string>> lines;
  bool endOfInput = false;

  void wake() {
    {
      std::lock_guard lock(mu);
      woken = true;
    }
    cv.notify_all();
  }
};

// Text on one line: line breaks and other control characters become spaces or "?".
std::string oneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return Printable(s);
}

// Standard input is read on a thread of the command's own so that a signal, an event or a
// withdrawn offer is seen while the prompt waits. It looks for input a tick at a time, so that
// it notices being stopped, and is joined when the command ends.
class inputReader {
 public:
  explicit inputReader(std::shared_ptr<Inbox> inbox)
      : thread_([inbox = std::move(inbox)](std::stop_token stop) { run(stop, *inbox); }) {}

 private:
  static void run(const std::stop_token& stop, Inbox& inbox) {
    std::string partial;  // a line typed so far, without its end yet
    while (!stop.stop_requested()) {
      if (!StandardInputReady(kTick)) continue;
      const auto chunk = ReadStandardInput();
      {
        std::lock_guard l(inbox.mu);
        if (chunk) {
          partial += *chunk;
          for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            std::string line = partial.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            inbox.lines.emplace_back(inbox.generation, std::move(line));
            partial.erase(0, end + 1);
          }
        } else {
          if (!partial.empty()) inbox.lines.emplace_back(inbox.generation, std::move(partial));
          inbox.endOfInput = true;
        }
        inbox.woken = true;
      }
      inbox.cv.notify_all();
      if (!chunk) return;
    }
  }

  std::jthread thread_;
};

struct receiverOptions {
  std::string listen = "0.0.0.0:0";
  long exitAfter = -1;  // below 0: until interrupted
  std::optional<std::string> dir;
  bool resume = true;
};

// The options of receive and code, or the exit code when the command ends at them.
std::optional<int> parseReceiverOptions(Invocation& inv, const Command& cmd, receiverOptions& out) {
  auto args = ParseArgs(inv.args, {"--dir", "--port", "--exit-after"}, {"--no-resume"});
  if (auto rc = EndsBeforeRun(inv, cmd, args)) return rc;
  out.resume = std::find(args->flags.begin(), args->flags.end(), "--no-resume") == args->flags.end();
  if (auto it = args->options.find("--port"); it != args->options.end()) {
    const auto port = ParseIntOption(it->second, 0, 65535);
    if (!port) return UsageError(inv, cmd.name, InvalidValue("--port", it->second, "0 to 65535"));
    out.listen = fmt::format("0.0.0.0:{}", *port);
  }
  if (auto it = args->options.find("--exit-after"); it != args->options.end()) {
    const auto count = ParseIntOption(it->second, 1, std::numeric_limits<long>::max());
    if (!count) {
      return UsageError(inv, cmd.name, InvalidValue("--exit-after", it->second, "a count above 0"));
    }
    out.exitAfter = *count;
  }
  if (auto it = args->options.find("--dir"); it != args->options.end()) out.dir = it->second;
  return std::nullopt;
}

// The run's printer and prompt over the application model: event lines as the engine reports
// them, one offer asked about at a time (oldest first), the prompt shown again after any line
// that interrupts it.
class receiveSession {
 public:
  receiveSession(Invocation& inv, qt::Engine& engine, std::shared_ptr<Inbox> inbox)
      : inv_(inv),
        engine_(engine),
        inbox_(std::move(inbox)),
        bar_(inv.err, StderrIsTerminal()),
        promptErase_(StdoutIsTerminal() ? "\r\x1b[K" : "\n") {}

  long ended() const { return ended_; }

  // Everything the engine reported since the last call: into the model, then onto the output.
  void handleEvents() {
    for (const auto& event : engine_.TakeEvents()) {
      model_.Apply(event);
      std::visit([this](const auto& e) { print(e); }, event);
    }
    if (model_.Stale()) model_.Resync(engine_);
  }

  // Shows the oldest waiting offer's prompt when none is shown; answers it when a line came.
  void prompt() {
    if (!asking_ && !model_.Offers().empty()) {
      asking_ = model_.Offers().front().offer;
      showOffer(*asking_);
    }
    if (!asking_) return;
    std::optional<std::string> answer;
    bool atEnd = false;
    {
      std::lock_guard lock(inbox_->mu);
      while (!inbox_->lines.empty() && inbox_->lines.front().first != inbox_->generation) {
        inbox_->lines.pop_front();  // typed before this prompt appeared
      }
      if (!inbox_->lines.empty()) {
        answer = std::move(inbox_->lines.front().second);
        inbox_->lines.pop_front();
      } else if (inbox_->endOfInput) {
        answer = std::string();
        atEnd = true;
      }
    }
    if (!answer) return;
    if (atEnd) inv_.out << "\n";
    promptShown_ = false;
    decide(common::ToLowerASCII(common::TrimSpace(*answer)), atEnd);
  }

  void drawProgress() {
    if (!bar_.enabled() || promptShown_) return;
    for (const auto& t : model_.Transfers()) {
      if (t.direction != qt::Direction::kInbound || t.ended || t.state != qt::HistoryState::kRunning) continue;
      bar_.update(t.confirmedBytes, t.totalBytes, t.bytesPerSecond);
      return;
    }
  }

  // Makes room for a line: the progress bar goes, and a prompt ends its line.
  void beginLine() {
    bar_.clear();
    if (promptShown_) {
      inv_.out << promptErase_;
      promptShown_ = false;
    }
  }
  // Shows the prompt again after lines that interrupted it.
  void endLines() {
    if (asking_ && !promptShown_) showPrompt();
    inv_.out << std::flush;
  }

 private:
  void print(const qt::OfferArrived& e) {
    if (!e.autoAccepted) {
      // Asked about in its turn; an offer back after a refused decision first says why.
      if (!e.refusal.empty()) {
        beginLine();
        inv_.err << "kestrava: " << e.refusal << std::endl;
        endLines();
      }
      return;
    }
    beginLine();
    printOfferLine(e.offer);
    inv_.out << "auto-accepted: session=" << e.offer.SessionID << "\n";
    endLines();
  }

  void print(const qt::OfferWithdrawn& e) {
    if (asking_ && asking_->SessionID == e.sessionID) {
      beginLine();
      asking_.reset();
    }
  }

  void print(const qt::TransferEnded& e) {
    if (e.direction != qt::Direction::kInbound) return;
    if (asking_ && asking_->SessionID == e.sessionID) asking_.reset();
    beginLine();
    if (const auto* t = model_.FindTransfer(qt::Direction::kInbound, e.sessionID)) {
      for (const auto& item : qt::ItemsOf(t->manifest)) {
        if (auto saved = e.savedPaths.find(item.TransferID); saved != e.savedPaths.end()) {
          inv_.out << "saved: " << Printable(sysplatform::fsatomic::PathToUTF8(saved->second))
                   << "\n";
        }
        if (item.Kind != qt::ItemKind::kText || e.state != qt::HistoryState::kCompleted) continue;
        if (const auto* text = model_.FindText(item.TransferID)) {
          inv_.out << "text: from=\"" << oneLine(text->SenderName) << "\" " << oneLine(text->Text)
                   << "\n";
          model_.DismissText(item.TransferID);
        }
      }
    }
    inv_.out << "done: session=" << e.sessionID << " state=" << qt::HistoryStateText(e.state)
             << " bytes=" << e.confirmedBytes;
    if (!e.reason.empty()) inv_.out << " reason=\"" << oneLine(e.reason) << "\"";
    inv_.out << "\n";
    endLines();
    ++ended_;
  }

  void print(const qt::NearbyDevicesChanged& e) {
    beginLine();
    inv_.out << "peers: " << e.peers.size() << "\n";
    endLines();
  }

  template <typename Other>
  void print(const Other&) {}

  void printOfferLine(const qt::PendingOffer& o) {
    inv_.out << "offer: session=" << o.SessionID << " from=\"" << oneLine(o.SenderName)
             << "\" items=" << qt::ItemsOf(o.Manifest).size() << " bytes=" << o.Manifest.SizeBytes
             << " conflicts=" << o.Conflicts.size()
             << " verified=" << (o.SenderCertSHA256.empty() ? "no" : "yes") << "\n";
  }

  // A new prompt: from here on, lines answer this offer.
  void newGeneration() {
    std::lock_guard lock(inbox_->mu);
    ++inbox_->generation;
  }

  void showOffer(const qt::PendingOffer& o) {
    beginLine();
    newGeneration();
    printOfferLine(o);
    // An offer that continues a broken transfer says how much of it is here already.
    if (const std::string resume = appmodel::OfferResumeLine("en", o); !resume.empty()) inv_.out << resume << "\n";
    showPrompt();
  }

  void showPrompt() {
    bar_.clear();
    inv_.out << "accept? [y]es / [r]eplace / [N]o: " << std::flush;
    promptShown_ = true;
  }

  void decide(const std::string& answer, bool atEnd) {
    const qt::PendingOffer o = *asking_;
    common::Status st;
    if (answer == "y" || answer == "yes" || answer == "r" || answer == "replace") {
      const bool replace = answer.starts_with('r');
      st = model_.SetChoice(o.SessionID, replace ? qt::ConflictDecision::kReplace
                                                 : qt::ConflictDecision::kKeepBoth);
      if (st) st = engine_.Approve(o.SessionID, o.ManifestSHA256, model_.FindOffer(o.SessionID)->choice);
    } else {
      st = engine_.Reject(o.SessionID);
    }
    if (st) {
      model_.OfferDecided(o.SessionID);
      asking_.reset();
      return;
    }
    bar_.clear();
    inv_.err << "kestrava: " << st.error().Text() << std::endl;
    // A refused answer is asked again while the offer still waits; at the end of input nothing
    // more can come, so the offer is declined rather than left waiting unseen.
    const auto pending = engine_.PendingOffers();
    const bool stillWaiting = std::any_of(pending.begin(), pending.end(), [&](const auto& p) {
      return p.SessionID == o.SessionID;
    });
    if (!stillWaiting) {
      model_.OfferDecided(o.SessionID);
      asking_.reset();
    } else if (atEnd) {
      (void)engine_.Reject(o.SessionID);
      model_.OfferDecided(o.SessionID);
      asking_.reset();
    } else {
      newGeneration();
      showPrompt();
    }
  }

  Invocation& inv_;
  qt::Engine& engine_;
  std::shared_ptr<Inbox> inbox_;
  ProgressLine bar_;
  const std::string_view promptErase_;
  appmodel::AppModel model_;
  std::optional<qt::PendingOffer> asking_;
  bool promptShown_ = false;
  long ended_ = 0;
};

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
  qt::EngineEnvironment env = qt::PlatformEngineEnvironment();
  env.receiverListenAddr = opts.listen;
  env.receiverResumes = opts.resume;
  // For this run only: the receiver's folder changes, the settings keep theirs.
  if (opts.dir) env.receiveDirForRun = sysplatform::fsatomic::PathFromUTF8(*opts.dir);
  auto engine = qt::StartEngine(inv.global.configDir, [inbox] { inbox->wake(); }, nullptr, env);
  if (!engine) {
    return Failure(inv,
                   "failed to initialize Kestrava Quick Transfer engine: " + engine.error().Text());
  }
  const InterruptGuard interrupts;
  const engineCloser closer{**engine};

  inv.out << "listening: port=" << (*engine)->ReceiverPort()
          << " fingerprint=" << (*engine)->Identity()->CertSHA256Hex() << std::endl;
  if (onStarted) {
    if (const int rc = onStarted(**engine); rc != kExitOK) return rc;
  }

  const inputReader reader(inbox);
  receiveSession session(inv, **engine, inbox);
  while (!Interrupted() && (opts.exitAfter < 0 || session.ended() < opts.exitAfter)) {
    session.handleEvents();
    session.prompt();
    session.drawProgress();
    std::unique_lock lock(inbox->mu);
    inbox->cv.wait_for(lock, kTick, [&] { return inbox->woken; });
    inbox->woken = false;
  }
  session.beginLine();
  (void)(*engine)->Close();
  // Transfers the stop interrupted are reported too: their outcomes were decided by the stop.
  session.handleEvents();
  session.beginLine();
  inv.out << std::flush;
  return kExitOK;
}

namespace {
int runReceive(Invocation& inv) { return RunReceiverCommand(inv, kReceiveCommand, nullptr); }
}  // namespace

const Command kReceiveCommand{
    "receive", "receive [--dir DIR] [--port N] [--exit-after N] [--no-resume]",
    "Receive files, folders and texts until interrupted.",
    "Starts the receiver and prints one line per event: listening, offer (followed by the\n"
    "prompt \"accept? [y]es / [r]eplace / [N]o: \" read from standard input, or auto-accepted\n"
    "for a verified trusted sender; an offer that continues a broken transfer from what this\n"
    "device kept says \"Continues at N% of the size\" before the prompt), saved, text and done.\n"
    "--dir receives into DIR for this run only, --port listens on port N instead of one the\n"
    "system chooses, --exit-after stops after N transfers have ended. Ctrl-C stops it; running\n"
    "transfers end INTERRUPTED. A transfer whose connection breaks keeps its verified part for\n"
    "24 hours, and a sender that resumes continues from there; --no-resume starts every such\n"
    "transfer over.\n",
    runReceive};

}  // namespace kestrava::cli
