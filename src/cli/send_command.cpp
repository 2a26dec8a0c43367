// `kestrava send`: sends paths and texts, in the order given, as one transfer to a receiver whose
// certificate fingerprint the user supplies; phases on stdout, a progress bar on a terminal.
#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <thread>
#include <ostream>
#include <variant>

#include "appmodel/app_model.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/send_lines.hpp"
#include "cli/terminal.hpp"
#include "common/clock.hpp"
#include "common/strings.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;

struct sendItem {
  bool text = false;
  std::string value;
};

struct sendArgs {
  std::string name;
  bool nameGiven = false;
  std::vector<sendItem> items;
  // Present when given, even empty: an empty value is a wrong one, not a missing one.
  std::optional<std::string> to;
  std::optional<std::string> cert;
  std::optional<std::string> code;  // a connection code, or a PIN with --pin
  bool byPin = false;
  std::optional<std::string> peer;  // a nearby device's id or name
  std::optional<std::string> resume;  // the history id of a send to take up again
};

// The items keep the order of paths and --text as given; of --code and --pin the last counts.
sendArgs toSendArgs(const ParsedArgs& parsed) {
  sendArgs out;
  auto option = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = parsed.options.find(name);
    if (it == parsed.options.end()) return std::nullopt;
    return it->second;
  };
  out.nameGiven = parsed.options.contains("--name");
  out.name = option("--name").value_or("");
  out.to = option("--to");
  out.cert = option("--cert");
  out.peer = option("--peer");
  out.resume = option("--resume");
  for (const auto& seen : parsed.seen) {
    if (seen.option.empty() || seen.option == "--text") {
      out.items.push_back({!seen.option.empty(), seen.value});
    } else if (seen.option == "--code" || seen.option == "--pin") {
      out.code = seen.value;
      out.byPin = seen.option == "--pin";
    }
  }
  return out;
}

// "host:port" or "[v6]:port".
common::Result<std::pair<std::string, int>> parseHostPort(std::string_view text) {
  const auto wrong = [&] { return common::Fail(InvalidValue("--to", text, "HOST:PORT")); };
  std::string host;
  std::string_view port;
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return wrong();
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return wrong();
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  const auto p = ParseIntOption(port, 1, 65535);
  if (host.empty() || !p) return wrong();
  return std::pair{host, static_cast<int>(*p)};
}

// The receiver: --to with --cert, what a connection code or a PIN resolves to, or a device that
// discovery finds. The error is the usage message.
common::Result<qt::SendTarget> targetOf(const sendArgs& args) {
  const int ways = (args.to || args.cert) + args.code.has_value() + args.peer.has_value();
  if (ways > 1) return common::Fail("give --to with --cert, or --code, or --pin, or --peer");
  if (args.code && args.byPin) {
    if (!qt::NormalizeSixDigits(*args.code).Valid) {
      return common::Fail(InvalidValue("--pin", *args.code, "six digits, such as 123 456"));
    }
    return qt::SendTarget{qt::PinTarget{*args.code}};
  }
  if (args.code) {
    if (!common::TrimSpace(*args.code).starts_with(qt::kConnectionCodePrefix)) {
      return common::Fail(InvalidValue(
          "--code", *args.code,
          fmt::format("a connection code, {}..., as the receiving device shows it",
                      qt::kConnectionCodePrefix)));
    }
    return qt::SendTarget{qt::ConnectionCodeTarget{*args.code}};
  }
  if (args.peer) {
    if (common::TrimSpace(*args.peer).empty()) {
      return common::Fail(InvalidValue("--peer", *args.peer, "a nearby device's name or id"));
    }
    return qt::SendTarget{qt::NearbyTarget{*args.peer}};
  }
  if (!args.to) return common::Fail("missing --to HOST:PORT");
  auto hostPort = parseHostPort(*args.to);
  if (!hostPort) return common::Fail(hostPort.error());
  if (!args.cert) return common::Fail("missing --cert");
  if (!ValidFingerprint(*args.cert)) {
    return common::Fail(InvalidValue("--cert", *args.cert, "the receiver's certificate SHA-256, 64 hex digits"));
  }
  return qt::SendTarget{qt::DirectTarget{hostPort->first, hostPort->second, *args.cert}};
}

// The request the arguments describe, or the exit code when the command ends at them.
struct sendPlan {
  qt::SendRequest request;
  bool byDiscovery = false;  // finding a device needs discovery
  std::string resume;        // a send to take up again instead of the request
};

std::variant<sendPlan, int> planSend(Invocation& inv) {
  const auto parsed = ParseArgs(
      inv.args, {"--name", "--text", "--to", "--cert", "--code", "--pin", "--peer", "--resume"});
  constexpr auto kAnyPaths = std::numeric_limits<std::size_t>::max();
  if (auto rc = EndsBeforeRun(inv, kSendCommand, parsed, kAnyPaths)) return *rc;
  const sendArgs args = toSendArgs(*parsed);
  if (args.resume) {
    // The items, the receiver and the name are those of the send taken up again.
    if (!args.items.empty() || args.to || args.cert || args.code || args.peer || args.nameGiven) {
      return UsageError(inv, "send", "--resume takes no paths, texts, receiver or name");
    }
    if (common::TrimSpace(*args.resume).empty()) {
      return UsageError(inv, "send",
                        InvalidValue("--resume", *args.resume, "the history id of a send"));
    }
    sendPlan plan;
    plan.resume = std::string(common::TrimSpace(*args.resume));
    return plan;
  }
  if (args.items.empty()) return UsageError(inv, "send", "nothing to send: give PATH or --text");
  auto target = targetOf(args);
  if (!target) return UsageError(inv, "send", target.error().Text());
  sendPlan plan;
  plan.request.target = std::move(*target);
  plan.byDiscovery = args.peer.has_value();
  for (const auto& item : args.items) {
    auto d = item.text ? qt::PrepareTextDraftItem(item.value) : qt::PrepareDraftItem(item.value);
    if (!d) return Failure(inv, d.error().Text());
    plan.request.items.push_back(std::move(*d));
  }
  if (args.nameGiven) plan.request.senderName = args.name;
  return plan;
}

// How long the outcome may take to follow the handle's end before the events count as lost.
constexpr auto kOutcomeGrace = std::chrono::seconds(5);

// Follows one send through the engine's events, as the application model reads them: a line per
// phase, retry and resume, the progress bar, and the outcome. Ctrl-C asks for the polite cancellation once; the
// send then ends on its own.
class sendWatch {
 public:
  sendWatch(Invocation& inv, qt::Engine& engine, std::string sendID)
      : inv_(inv), engine_(engine), id_(std::move(sendID)), bar_(inv.err, StderrIsTerminal()) {}

  // The finished transfer, or none when its outcome never arrived (events were lost).
  const appmodel::TransferEntry* run(const qt::SendHandle& send) {
    bool cancelAsked = false;
    std::optional<std::chrono::steady_clock::time_point> handleDone;
    for (;;) {
      const appmodel::TransferEntry& t = takeEvents();
      if (t.ended) {
        bar_.clear();
        return &t;
      }
      if (Interrupted() && !cancelAsked) {
        cancelAsked = true;
        send.Cancel();
      }
      const auto now = std::chrono::steady_clock::now();
      if (handleDone && now - *handleDone > kOutcomeGrace) {
        bar_.clear();
        return nullptr;
      }
      // The handle's end is only a wake-up: the outcome is the event that follows it.
      if (send.WaitFor(std::chrono::milliseconds(50))) {
        if (!handleDone) handleDone = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  void phaseLine(std::string_view line) {
    bar_.clear();
    inv_.out << line << std::endl;
  }

 private:
  // Everything the engine reported since the last call, into the model and onto the output, one
  // event at a time so that no phase goes unprinted; the send's entry as the model now has it.
  const appmodel::TransferEntry& takeEvents() {
    for (const auto& event : engine_.TakeEvents()) {
      model_.Apply(event);
      if (const appmodel::TransferEntry* t = entry(); t && t->sendState) {
        for (const std::string& line :
             SendStateLines(shown_, *t->sendState, t->attempt, t->resumedAt, t->totalBytes)) {
          phaseLine(line);
        }
      }
    }
    const appmodel::TransferEntry* t = entry();
    if (!t) return pending_;
    if (!t->ended && t->state == qt::HistoryState::kRunning) {
      bar_.update(t->confirmedBytes, t->totalBytes, t->bytesPerSecond);
    }
    return *t;
  }

  const appmodel::TransferEntry* entry() const {
    return model_.FindTransfer(qt::Direction::kOutbound, id_);
  }

  Invocation& inv_;
  qt::Engine& engine_;
  const std::string id_;
  ProgressLine bar_;
  appmodel::AppModel model_;
  SendLinesShown shown_;
  const appmodel::TransferEntry pending_{};  // before the engine's first word on the send
};

// Whether the history says that the send can be taken up again now.
bool resumableLater(const qt::Engine& engine, const std::string& historyID) {
  const std::int64_t now = common::UnixMilli(std::chrono::system_clock::now());
  const auto record = engine.FindHistoryRecord(historyID);
  return record && record->Outbound && record->Resumable(now);
}

int runSend(Invocation& inv) {
  auto plan = planSend(inv);
  if (const int* rc = std::get_if<int>(&plan)) return *rc;
  sendPlan& p = std::get<sendPlan>(plan);

  // Finding a device needs discovery, which announces this device too while it looks; the other
  // ways (a send taken up again goes to the address it last reached) need only the
  // configuration.
  const InterruptGuard interrupts;
  auto engine = p.byDiscovery ? StartDiscoveryEngine(inv.global) : OpenConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());

  const qt::SendHandle send =
      p.resume.empty() ? (*engine)->Send(std::move(p.request)) : (*engine)->ResumeSend(p.resume);
  sendWatch watch(inv, **engine, send.ID());
  const appmodel::TransferEntry* outcome = watch.run(send);
  if (!outcome) return Failure(inv, "transfer cancelled");
  if (outcome->state != qt::HistoryState::kCompleted) {
    if (!outcome->historyID.empty() && resumableLater(**engine, outcome->historyID)) {
      watch.phaseLine("resume later: kestrava send --resume " + outcome->historyID);
    }
    return Failure(inv, outcome->reason);
  }
  const auto status = send.Status();
  watch.phaseLine(fmt::format("completed: items={} bytes={}", status ? status->itemCount : 0,
                              outcome->totalBytes));
  return kExitOK;
}

}  // namespace

const Command kSendCommand{
    "send",
    "send [--name NAME] [--text TEXT]... [PATH]... (--to HOST:PORT --cert <64 hex> | --code CODE | "
    "--pin DIGITS | --peer ID-OR-NAME) | send --resume HISTORY-ID",
    "Send files, folders and texts to a receiver as one transfer.",
    "Sends the paths and texts in the order given as one transfer to the receiver at HOST:PORT,\n"
    "whose certificate must have the SHA-256 fingerprint given with --cert. The sender name\n"
    "defaults to this device's name. Prints each phase (preparing, waiting for approval,\n"
    "sending, completed) and, on a terminal, a progress bar. When the connection breaks and the\n"
    "receiver keeps what it verified, the send retries by itself and prints \"reconnecting\n"
    "(attempt N)\" and, where the receiver let it continue, \"resumed at N %\". Ctrl-C cancels\n"
    "the transfer and tells the receiver.\n"
    "A send that ran out of retries while the receiver keeps what it verified prints \"resume\n"
    "later: kestrava send --resume ID\"; that command sends it on from where the receiver stands,\n"
    "to the same receiver, without reading the files again, for as long as the receiver keeps\n"
    "it (24 hours). 'kestrava history' marks such sends \"(resumable)\", and 'kestrava history\n"
    "--json' gives their ids.\n"
    "--code CODE or --pin DIGITS (also written \"123 456\" or \"123-456\") send to the device\n"
    "that shows them with 'kestrava code'; a PIN is looked up on the local network only.\n"
    "--peer sends to a nearby device found on the local network (see 'kestrava peers'), named\n"
    "by its id or its name; it waits up to 5 seconds for the device to be announced.\n",
    runSend};

}  // namespace kestrava::cli
