// The kestrava command's table entries and the helpers every command shares. A new command is
// one file defining its Command plus one row in main.cpp's table.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/engine.hpp"

namespace kestrava::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  std::filesystem::path configDir;  // empty: the per-user default
};

// One run of a command: its arguments after the command word, and where it writes.
struct Invocation {
  const GlobalOptions& global;
  std::vector<std::string> args;
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the command word with its arguments
  std::string_view summary;   // one line for the command list
  std::string_view details;   // what --help adds below the synopsis
  int (*run)(Invocation&);
};

// A command's arguments split into positionals and options. `valueOptions` are the options that
// take a value ("--name N" or "--name=N"), `flagOptions` the ones that stand alone ("--json");
// "-h" and "--help" set `help`.
struct ParsedArgs {
  // One argument as given: a positional has an empty `option`, a flag an empty `value`.
  struct Seen {
    std::string option;
    std::string value;
  };
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;  // the last value of each
  std::vector<std::string> flags;
  // Everything above in the order given, for commands where the order of repeated options
  // relative to the positionals matters.
  std::vector<Seen> seen;
  bool help = false;

  bool Has(std::string_view flag) const;
};
common::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valueOptions,
                                     std::initializer_list<std::string_view> flagOptions = {});

// What every command does first: reports a parse error or positionals beyond `maxPositional` as a
// usage error, or prints the help. Returns the exit code when the command ends there, nullopt when
// it goes on with the arguments.
std::optional<int> EndsBeforeRun(Invocation& inv, const Command& cmd,
                                 const common::Result<ParsedArgs>& args,
                                 std::size_t maxPositional = 0);

// A whole number from `min` to `max`, the entire text in decimal: "80x", " 80" and "" are refused
// rather than read as far as they go.
common::Result<long> ParseIntOption(std::string_view text, long min, long max);

// The one form of a usage error about a value that was given but is wrong (an empty one too):
// invalid --port value "80x" (0 to 65535).
std::string InvalidValue(std::string_view option, std::string_view value, std::string_view expected);

// A peer's certificate fingerprint as a user types it: 64 hex digits, either case, spaces around.
bool ValidFingerprint(std::string_view text);

// Writes "kestrava: <message>" and the hint to --help on one line of the error stream; returns 2.
int UsageError(Invocation& inv, std::string_view command, std::string_view message);
// Writes "kestrava: <message>" on the error stream; returns 1.
int Failure(Invocation& inv, std::string_view message);
// The full help of one command.
void PrintCommandHelp(std::ostream& out, const Command& cmd);

// Ctrl-C and SIGTERM set Interrupted() for as long as the guard lives, instead of ending the
// program, so a command can stop its transfers politely; the handlers before it come back after.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previousInt_)(int) = nullptr;
  void (*previousTerm_)(int) = nullptr;
};
bool Interrupted();

// Opens the configuration folder, settings and identity without starting any network service;
// holds the folder, so it fails while another engine runs on it.
common::Result<std::unique_ptr<quicktransfer::Engine>> OpenConfig(const GlobalOptions& global);
// Reads the configuration folder as it stands, also while another engine holds it.
common::Result<std::unique_ptr<quicktransfer::Engine>> ReadConfig(const GlobalOptions& global);

// Starts the engine for finding nearby devices: discovery, which announces this device too, but
// no PIN responder, which takes a fixed UDP port and has no PIN to answer for while only looking.
common::Result<std::unique_ptr<quicktransfer::Engine>> StartDiscoveryEngine(
    const GlobalOptions& global);

// Text that came from a settings file or a peer, made safe to print on a terminal: control
// characters become "?".
std::string Printable(std::string_view text);

extern const Command kIdentityCommand;
extern const Command kTrustCommand;
extern const Command kUntrustCommand;
extern const Command kTrustedCommand;
extern const Command kSendCommand;
extern const Command kHistoryCommand;
extern const Command kReceiveCommand;
extern const Command kPeersCommand;
extern const Command kCodeCommand;

// The receive loop shared by `receive` and `code`: the options, the engine, the event lines.
// `onStarted` runs once the receiver listens; a result other than kExitOK ends the run.
int RunReceiverCommand(Invocation& inv, const Command& cmd,
                       const std::function<int(quicktransfer::Engine&)>& onStarted);

}  // namespace kestrava::cli
