// `kestrava code`: shows a one-time connection bundle (PIN, code, expiry and the code as a QR
// symbol drawn with half blocks), then receives like `kestrava receive` so the code can be used.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <ostream>
#include <string>

#include "cli/commands.hpp"
#include "cli/terminal.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/pairing/pinpair.hpp"

namespace kestrava::cli {
namespace {

namespace qt = quicktransfer;

// Scanners need four light modules around the symbol.
constexpr int kQuietZone = 4;

}  // namespace

std::string RenderQRHalfBlocks(const qt::QRMatrix& qr, bool colour) {
  // Two module rows per text row. Light modules are the ones drawn, so the symbol reads as dark
  // on light on the usual light-on-dark terminal; with colour the two are set explicitly and it
  // reads the same on any background.
  const int n = qr.Size + 2 * kQuietZone;
  auto light = [&](int row, int col) {
    const int r = row - kQuietZone;
    const int c = col - kQuietZone;
    if (r < 0 || c < 0 || r >= qr.Size || c >= qr.Size) return true;
    return !qr.Modules[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  };
  std::string out;
  for (int row = 0; row < n; row += 2) {
    if (colour) out += "\033[97;40m";
    for (int col = 0; col < n; ++col) {
      const bool top = light(row, col);
      const bool bottom = row + 1 < n ? light(row + 1, col) : false;
      if (top && bottom) {
        out += "\u2588";  // full block
      } else if (top) {
        out += "\u2580";  // upper half
      } else if (bottom) {
        out += "\u2584";  // lower half
      } else {
        out += ' ';
      }
    }
    if (colour) out += "\033[0m";
    out += '\n';
  }
  return out;
}

namespace {

int runCode(Invocation& inv) {
  return RunReceiverCommand(inv, kCodeCommand, [&inv](qt::Engine& engine) {
    auto bundle = engine.IssueConnectionBundle();
    if (!bundle) return Failure(inv, bundle.error().Text());
    auto qr = qt::BuildQRMatrix(bundle->Code);
    if (!qr) return Failure(inv, qr.error().Text());
    const std::time_t expires = std::chrono::system_clock::to_time_t(bundle->ExpiresAt);
    // Showing the PIN and the code is this command's whole purpose; nothing else prints them.
    inv.out << "pin: " << bundle->DisplayPIN << "\n"
            << "code: " << bundle->Code << "\n"
            << "expires: " << fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(expires)) << "\n"
            << RenderQRHalfBlocks(*qr, StdoutIsTerminal()) << std::flush;
    return kExitOK;
  });
}

}  // namespace

const Command kCodeCommand{
    "code", "code [--dir DIR] [--port N] [--exit-after N]",
    "Show a one-time connection code, PIN and QR code, then receive.",
    "Issues a connection bundle valid for 120 s and prints it as \"pin: ddd ddd\", \"code: ...\",\n"
    "\"expires: <local time>\" and the code as a QR symbol; a sender on this network uses the PIN\n"
    "('kestrava send --pin'), anyone who can reach this device the code ('kestrava send\n"
    "--code'). Then it receives exactly like 'kestrava receive', with the same options and event\n"
    "lines. Each code admits one sender once. Needs a Wi-Fi or Ethernet LAN address.\n",
    runCode};

}  // namespace kestrava::cli
