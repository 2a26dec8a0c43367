// `kestrava send`: sends paths and texts, in the order given, as one transfer to a receiver whose
// certificate fingerprint the user supplies; phases on stdout, a progress bar on a terminal.
#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <ostream>
#include <variant>

#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/terminal.hpp"
#include "common/strings.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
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

// Speed over the whole stream so far, from the first progress report on.
class streamRate {
 public:
  double update(std::int64_t acked) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
      startBytes_ = acked;
    }
    const double secs = std::chrono::duration<double>(now - start_).count();
    return secs > 0.05 ? static_cast<double>(acked - startBytes_) / secs : 0;
  }

 private:
  bool started_ = false;
  std::int64_t startBytes_ = 0;
  std::chrono::steady_clock::time_point start_{};
};

int runSend(Invocation& inv) {
  const auto parsed =
      ParseArgs(inv.args, {"--name", "--text", "--to", "--cert", "--code", "--pin", "--peer"});
  constexpr auto kAnyPaths = std::numeric_limits<std::size_t>::max();
  if (auto rc = EndsBeforeRun(inv, kSendCommand, parsed, kAnyPaths)) return *rc;
  const sendArgs args = toSendArgs(*parsed);
  if (args.items.empty()) return UsageError(inv, "send", "nothing to send: give PATH or --text");
  auto target = targetOf(args);
  if (!target) return UsageError(inv, "send", target.error().Text());
  qt::SendRequest request;
  request.target = std::move(*target);

  for (const auto& item : args.items) {
    auto d = item.text ? qt::PrepareTextDraftItem(item.value) : qt::PrepareDraftItem(item.value);
    if (!d) return Failure(inv, d.error().Text());
    request.items.push_back(std::move(*d));
  }
  if (args.nameGiven) request.senderName = args.name;
  const std::size_t itemCount = request.items.size();

  // Finding a device needs discovery, which announces this device too while it looks; the other
  // ways need only the configuration.
  const InterruptGuard interrupts;
  auto engine = args.peer ? StartDiscoveryEngine(inv.global) : OpenConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());

  const qt::SendHandle send = (*engine)->Send(std::move(request));
  ProgressLine bar(inv.err, StderrIsTerminal());
  streamRate rate;
  auto phaseLine = [&](std::string_view line) {
    bar.clear();
    inv.out << line << std::endl;
  };
  auto printEvents = [&] {
    for (const auto& event : (*engine)->TakeEvents()) {
      if (const auto* s = std::get_if<qt::SendStateChanged>(&event); s && s->sendID == send.ID()) {
        switch (s->state) {
          case qt::SendState::kPreparing:
            phaseLine("preparing");
            break;
          case qt::SendState::kWaiting:
            phaseLine("waiting for approval");
            break;
          case qt::SendState::kSending:
            phaseLine("sending");
            break;
          default:
            break;
        }
      } else if (const auto* p = std::get_if<qt::TransferProgress>(&event);
                 p && p->id == send.ID()) {
        bar.update(p->confirmedBytes, p->totalBytes, rate.update(p->confirmedBytes));
      }
    }
  };
  // Ctrl-C asks for the polite cancellation once; the send then ends on its own.
  bool cancelAsked = false;
  while (!send.WaitFor(std::chrono::milliseconds(50))) {
    if (Interrupted() && !cancelAsked) {
      cancelAsked = true;
      send.Cancel();
    }
    printEvents();
  }
  printEvents();
  bar.clear();
  const auto status = send.Status();
  if (!status) return Failure(inv, "transfer cancelled");
  if (status->state != qt::SendState::kCompleted) return Failure(inv, status->error);
  phaseLine(fmt::format("completed: items={} bytes={}", itemCount, status->totalBytes));
  return kExitOK;
}

}  // namespace

const Command kSendCommand{
    "send",
    "send [--name NAME] [--text TEXT]... [PATH]... (--to HOST:PORT --cert <64 hex> | --code CODE | "
    "--pin DIGITS | --peer ID-OR-NAME)",
    "Send files, folders and texts to a receiver as one transfer.",
    "Sends the paths and texts in the order given as one transfer to the receiver at HOST:PORT,\n"
    "whose certificate must have the SHA-256 fingerprint given with --cert. The sender name\n"
    "defaults to this device's name. Prints each phase (preparing, waiting for approval,\n"
    "sending, completed) and, on a terminal, a progress bar. Ctrl-C cancels the transfer and\n"
    "tells the receiver.\n"
    "--code CODE or --pin DIGITS (also written \"123 456\" or \"123-456\") send to the device\n"
    "that shows them with 'kestrava code'; a PIN is looked up on the local network only.\n"
    "--peer sends to a nearby device found on the local network (see 'kestrava peers'), named\n"
    "by its id or its name; it waits up to 5 seconds for the device to be announced.\n",
    runSend};

}  // namespace kestrava::cli
