// `kestrava identity`: this device's id, name, certificate fingerprint and configuration folder.
#include <ostream>

#include "cli/commands.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::cli {
namespace {

// Prints four labelled lines about this device from the engine that ReadConfig opens. Arguments
// are checked first, so a command that ends at its options never reaches the configuration folder.
// If the folder cannot be read, the error's text is reported and none of the four lines is
// written.
int runIdentity(Invocation& inv) {
  if (auto rc = EndsBeforeRun(inv, kIdentityCommand, ParseArgs(inv.args, {}))) return *rc;
  auto engine = ReadConfig(inv.global);
  if (!engine) return Failure(inv, engine.error().Text());
  // A local copy, so the id and the name come from one reading of the settings.
  const auto settings = (*engine)->Settings();
  inv.out << "device-id: " << Printable(settings.DeviceID) << "\n"
          << "device-name: " << Printable(settings.DeviceName) << "\n"
          << "certificate-sha256: " << (*engine)->Identity()->CertSHA256Hex() << "\n"
          << "config-dir: " << sysplatform::fsatomic::PathToUTF8((*engine)->ConfigDir()) << "\n";
  return kExitOK;
}

}  // namespace

const Command kIdentityCommand{
    "identity", "identity", "Show this device's id, name, certificate fingerprint and folder.",
    "Prints four lines: device-id, device-name, certificate-sha256 and config-dir. The\n"
    "settings file and the certificate are created on first use.\n",
    runIdentity};

}  // namespace kestrava::cli
