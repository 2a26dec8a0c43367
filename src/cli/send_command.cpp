// `kestrava send`: sends paths and texts, in the order given, as one transfer to a receiver whose
// certificate fingerprint the user supplies; phases on stdout, a progress bar on a terminal.
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <ostream>
#include <thread>

#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/terminal.hpp"
#include "common/strings.hpp"
#include "quicktransfer/draft_item.hpp"
#include "quicktransfer/invitation.hpp"
#include "quicktransfer/pinpair.hpp"
#include "quicktransfer/sender.hpp"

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
  std::string to;
  std::string cert;
  std::string code;  // a connection code, or a PIN with --pin
  bool byPin = false;
  std::string peer;  // a nearby device's id or name
};

// The items keep the order of paths and --text as given; of --code and --pin the last counts.
sendArgs toSendArgs(const ParsedArgs& parsed) {
  sendArgs out;
  auto option = [&](std::string_view name) {
    const auto it = parsed.options.find(name);
    return it == parsed.options.end() ? std::string() : it->second;
  };
  out.nameGiven = parsed.options.contains("--name");
  out.name = option("--name");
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

// How long `--peer` waits for the device to be announced: a few announcement rounds.
constexpr auto kPeerWait = std::chrono::seconds(5);

// Polls the engine's nearby list until the named device shows up or the wait ends.
common::Result<qt::NearbyPeer> waitForPeer(const qt::Engine& engine, std::string_view query) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerWait;
  while (true) {
    auto found = qt::FindNearbyPeer(engine.NearbyPeers(), query);
    if (found || std::chrono::steady_clock::now() >= deadline || Interrupted()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// "host:port" or "[v6]:port".
common::Result<std::pair<std::string, int>> parseHostPort(std::string_view text) {
  std::string host;
  std::string_view port;
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return common::Fail("--to must be HOST:PORT");
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return common::Fail("--to must be HOST:PORT");
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  const auto p = ParseIntOption(port, 1, 65535);
  if (host.empty() || !p) return common::Fail("--to must be HOST:PORT");
  return std::pair{host, static_cast<int>(*p)};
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
  // The receiver: --to with --cert, what a connection code or a PIN resolves to, or a device
  // that discovery finds.
  const int ways = (!args.to.empty() || !args.cert.empty()) + !args.code.empty() +
                   !args.peer.empty();
  if (ways > 1) return UsageError(inv, "send", "give --to with --cert, or --code, or --pin, or --peer");
  qt::TargetEndpoint target;
  target.SupportsBatch = true;
  target.CertSHA256 = common::ToLowerASCII(args.cert);
  if (!args.code.empty()) {
    if (args.byPin && !qt::NormalizeSixDigits(args.code).Valid) {
      return UsageError(inv, "send", "--pin needs six digits");
    }
    if (!args.byPin && !common::TrimSpace(args.code).starts_with(qt::kConnectionCodePrefix)) {
      return UsageError(inv, "send", "--code needs a connection code");
    }
    auto resolved = qt::ResolveConnectionCode(qt::CancelToken(), args.code, 0);
    if (!resolved) return Failure(inv, resolved.error().Text());
    target.Host = resolved->Host;
    target.Port = resolved->Port;
    target.CertSHA256 = resolved->CertificateSHA256;
    target.Invitation = resolved->InvitationToken;
    target.PeerName = fmt::format("{}:{}", target.Host, target.Port);
  } else if (args.peer.empty()) {
    if (args.to.empty()) return UsageError(inv, "send", "missing --to HOST:PORT");
    if (args.cert.empty()) return UsageError(inv, "send", "missing --cert");
    auto hostPort = parseHostPort(args.to);
    if (!hostPort) return UsageError(inv, "send", hostPort.error().Text());
    target.Host = hostPort->first;
    target.Port = hostPort->second;
  }

  std::vector<qt::DraftItem> drafts;
  for (const auto& item : args.items) {
    auto d = item.text ? qt::PrepareTextDraftItem(item.value) : qt::PrepareDraftItem(item.value);
    if (!d) return Failure(inv, d.error().Text());
    drafts.push_back(std::move(*d));
  }

  // Finding a device needs discovery, which announces this device too while it looks; the other
  // ways need only the configuration.
  const InterruptGuard interrupts;
  auto engine = args.peer.empty() ? OpenConfig(inv.global) : StartDiscoveryEngine(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  if (!args.peer.empty()) {
    auto peer = waitForPeer(**engine, args.peer);
    if (!peer) {
      return Failure(inv, Interrupted() ? "transfer cancelled" : peer.error().Text());
    }
    target.PeerName = peer->Name;
    target.Host = peer->Host;
    target.Port = peer->Port;
    target.CertSHA256 = peer->CertSHA256;
    target.SupportsBatch = peer->SupportsBatch;
  }

  target.SenderIdentity = (*engine)->Identity();
  const std::string name = args.nameGiven ? args.name : (*engine)->Settings().DeviceName;

  auto active = std::make_shared<qt::ActiveSend>();
  // Ctrl-C asks for the polite cancellation; the watcher turns the signal flag into that call.
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    while (!finished.load()) {
      if (Interrupted()) {
        active->Cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  ProgressLine bar(inv.err, StderrIsTerminal());
  streamRate rate;
  bool sendingShown = false;
  std::int64_t totalBytes = 0;
  auto phaseLine = [&](std::string_view line) {
    bar.clear();
    inv.out << line << std::endl;
  };
  const qt::SendProgressFn progress = [&](qt::SendPhase phase, std::int64_t acked, std::int64_t,
                                          std::int64_t total) {
    switch (phase) {
      case qt::SendPhase::Preparing:
        phaseLine("preparing");
        break;
      case qt::SendPhase::Waiting:
        phaseLine("waiting for approval");
        break;
      case qt::SendPhase::Sending:
        if (!sendingShown) {
          sendingShown = true;
          phaseLine("sending");
        }
        bar.update(acked, total, rate.update(acked));
        break;
      case qt::SendPhase::Completed:
        totalBytes = total;
        bar.clear();
        break;
    }
  };

  auto history = (*engine)->History();
  const common::Status st = qt::SendItems(qt::CancelToken(), active, name, drafts, history.get(),
                                          target, progress);
  finished.store(true);
  watcher.join();
  bar.clear();
  if (!st) return Failure(inv, st.error().Text());
  phaseLine(fmt::format("completed: items={} bytes={}", drafts.size(), totalBytes));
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
