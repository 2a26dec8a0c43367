// `kestrava trust`, `untrust` and `trusted`: the list of devices whose offers may be saved
// without asking. A running engine in another process sees changes at its next start.
#include <ostream>

#include "cli/commands.hpp"
#include "common/strings.hpp"

namespace kestrava::cli {
namespace {

// Checks the arguments fully before the engine is opened, then changes the list, flushes it and
// reports the entry as the engine now holds it.
int runTrust(Invocation& inv) {
  auto args = ParseArgs(inv.args, {"--name", "--platform"});
  // Past this line `args` holds a successful parse, so the dereferences below rely on it staying
  // first.
  if (auto rc = EndsBeforeRun(inv, kTrustCommand, args, 1)) return *rc;
  if (args->positional.empty()) return UsageError(inv, "trust", "missing certificate fingerprint");
  const std::string& fp = args->positional[0];
  if (!ValidFingerprint(fp)) return UsageError(inv, "trust", "invalid peer certificate SHA-256");
  auto name = args->options.find("--name");
  auto platform = args->options.find("--platform");
  auto engine = OpenConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  // An option left out is passed as an empty string, so --name "" and no --name look the same to
  // TrustPeer.
  auto st = (*engine)->TrustPeer(fp, name == args->options.end() ? "" : name->second,
                                 platform == args->options.end() ? "" : platform->second);
  // Flush runs only if the change succeeded, and either error ends up in `st`. The confirmation
  // comes after both, so it is not printed for a change that failed to flush.
  if (st) st = (*engine)->Flush();
  if (!st) return Failure(inv, st.error().Text());
  // The user may type the fingerprint in capitals or with spaces around it; " AB12... " becomes
  // "ab12..." to match the form compared with CertSHA256.
  const std::string normal = common::ToLowerASCII(common::TrimSpace(fp));
  // The name is read back from the list instead of taken from the option, because without --name
  // the engine picks a default one.
  for (const auto& peer : (*engine)->TrustedPeers()) {
    if (peer.CertSHA256 == normal) {
      inv.out << "trusted " << peer.CertSHA256 << " (" << Printable(peer.Name) << ")\n";
      break;
    }
  }
  return kExitOK;
}

int runUntrust(Invocation& inv) {
  auto args = ParseArgs(inv.args, {});
  if (auto rc = EndsBeforeRun(inv, kUntrustCommand, args, 1)) return *rc;
  if (args->positional.empty()) {
    return UsageError(inv, "untrust", "missing certificate fingerprint");
  }
  const std::string& fp = args->positional[0];
  if (!ValidFingerprint(fp)) {
    return UsageError(inv, "untrust", "invalid peer certificate SHA-256");
  }
  auto engine = OpenConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  // Has to be asked before UntrustPeer, since afterwards the answer could no longer tell a removed
  // device from one that was never listed.
  const bool wasTrusted = (*engine)->IsPeerTrusted(fp);
  auto st = (*engine)->UntrustPeer(fp);
  if (st) st = (*engine)->Flush();
  if (!st) return Failure(inv, st.error().Text());
  const std::string normal = common::ToLowerASCII(common::TrimSpace(fp));
  // A device that was not trusted is still a success: the wording differs, the exit code does not.
  inv.out << (wasTrusted ? "untrusted " : "was not trusted: ") << normal << "\n";
  return kExitOK;
}

int runTrusted(Invocation& inv) {
  // Nothing is read from the parsed arguments later, so the result is handed over without being
  // kept.
  if (auto rc = EndsBeforeRun(inv, kTrustedCommand, ParseArgs(inv.args, {}))) return *rc;
  auto engine = ReadConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  // An empty list prints nothing at all and still exits with kExitOK.
  for (const auto& peer : (*engine)->TrustedPeers()) {
    inv.out << peer.CertSHA256 << "\t" << Printable(peer.Name) << "\t" << Printable(peer.Platform)
            << "\n";
  }
  return kExitOK;
}

}  // namespace

const Command kTrustCommand{
    "trust", "trust <sha256> [--name N] [--platform P]",
    "Trust a device by its certificate fingerprint.",
    "Offers from a trusted device are saved without asking while trusted auto-save is on.\n"
    "Trusting a device again renames it and keeps the time it was first trusted; its\n"
    "platform changes only when --platform is given.\n\n"
    "  --name N       display name (default: the fingerprint's first 8 digits)\n"
    "  --platform P   the device's platform word\n",
    runTrust};

const Command kUntrustCommand{"untrust", "untrust <sha256>", "Stop trusting a device.", "",
                              runUntrust};

const Command kTrustedCommand{
    "trusted", "trusted", "List the trusted devices.",
    "One line per device: fingerprint, name and platform, separated by tabs.\n", runTrusted};

}  // namespace kestrava::cli
