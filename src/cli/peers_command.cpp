// `kestrava peers`: starts the engine with discovery, waits for announcements and lists the
// nearby devices, as lines or as JSON.
#include <charconv>
#include <chrono>
#include <ostream>
#include <thread>

#include <boost/json.hpp>

#include "cli/commands.hpp"

namespace kestrava::cli {
namespace {

// Starts an engine with discovery, sleeps through the whole wait while announcements come in, then
// takes the list of devices once and prints it. A device found after that moment is not shown. The
// engine has to stay open until printing ends, because each peer's trust is asked of it while the
// list is written.
constexpr double kDefaultWaitSeconds = 3;
constexpr double kMaxWaitSeconds = 3600;

// The whole text has to be a number: "2.5" gives 2.5, while "3s" fails because parsing stops
// before the "s".
common::Result<double> parseWait(std::string_view text) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Written as !(v >= 0) because from_chars accepts "nan", which a plain v < 0 would let through;
  // "inf" falls to the upper limit.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(v >= 0) ||
      v > kMaxWaitSeconds) {
    return common::Fail(InvalidValue("--wait", text, "seconds from 0 to 3600"));
  }
  return v;
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

int runPeers(Invocation& inv) {
  auto args = ParseArgs(inv.args, {"--wait"}, {"--json"});
  if (auto rc = EndsBeforeRun(inv, kPeersCommand, args)) return *rc;
  const bool json = args->Has("--json");
  double waitSeconds = kDefaultWaitSeconds;
  if (auto it = args->options.find("--wait"); it != args->options.end()) {
    auto w = parseWait(it->second);
    // A bad wait ends the command here, before the engine is started and the device announced.
    if (!w) return UsageError(inv, "peers", w.error().Text());
    waitSeconds = *w;
  }

  auto engine = StartDiscoveryEngine(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  // The cast drops fractions of a millisecond, and 0 takes the list at once. The upper limit keeps
  // the product at 3600000 or less, which fits even a 32-bit long.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(waitSeconds * 1000)));
  const auto peers = (*engine)->NearbyPeers();

  if (json) {
    // Values go in unaltered, since the serializer does the escaping that JSON needs.
    boost::json::array list;
    for (const auto& p : peers) {
      list.push_back(boost::json::object{
          {"id", p.ID},
          {"name", p.Name},
          {"platform", p.Platform},
          {"host", p.Host},
          {"port", p.Port},
          {"certSha256", p.CertSHA256},
          {"supportsBatch", p.SupportsBatch},
          {"supportsFolders", p.SupportsFolders},
          {"trusted", (*engine)->IsPeerTrusted(p.CertSHA256)},
      });
    }
    inv.out << boost::json::serialize(list) << "\n";
  } else {
    for (const auto& p : peers) {
      inv.out << Printable(p.ID) << " \"" << Printable(p.Name) << "\" " << p.Platform << " "
              << p.Host << ":" << p.Port << " " << p.CertSHA256
              << " batch=" << yesNo(p.SupportsBatch) << " folders=" << yesNo(p.SupportsFolders)
              << " trusted=" << yesNo((*engine)->IsPeerTrusted(p.CertSHA256)) << "\n";
    }
  }
  (void)(*engine)->Close();
  return kExitOK;
}

}  // namespace

const Command kPeersCommand{
    "peers", "peers [--wait SECONDS] [--json]", "List the devices found nearby.",
    "Starts this device's services (so it is announced too), listens for SECONDS (default 3)\n"
    "and prints one line per nearby device:\n"
    "  <id> \"<name>\" <platform> <host>:<port> <sha256> batch=<yes|no> folders=<yes|no> "
    "trusted=<yes|no>\n"
    "Trusted devices come first, then by name. --json prints the list as a JSON array.\n",
    runPeers};

}  // namespace kestrava::cli
