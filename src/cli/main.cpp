// Entry point of the kestrava command: global options, then dispatch through the command table.
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::cli {
namespace {

// One row per command, in the order the help lists them.
const Command* const kCommands[] = {
    &kIdentityCommand,
    &kTrustCommand,
    &kUntrustCommand,
    &kTrustedCommand,
    &kSendCommand,
    &kHistoryCommand,
    &kReceiveCommand,
    &kPeersCommand,
    &kCodeCommand,
};

// Splits the command line into the configuration folder, a command word and that command's own
// arguments, then runs the matching table entry and returns its exit code. The help text walks the
// same table, so one new row there makes a command both listed and callable.
void printUsage(std::ostream& out) {
  out << "usage: kestrava [--config DIR] <command> [options]\n\ncommands:\n";
  for (const Command* cmd : kCommands) {
    out << "  " << cmd->synopsis << "\n      " << cmd->summary << "\n";
  }
  out << "\noptions:\n"
         "  --config DIR   use DIR as the configuration folder instead of the per-user default\n"
         "  -h, --help     show this help ('kestrava <command> --help' for one command)\n";
}

int run(int argc, char** argv) {
  GlobalOptions global;
  std::vector<std::string> args(argv + 1, argv + argc);
  Invocation top{global, {}, std::cout, std::cerr};
  // The global option may stand before or after the command word (scripts append their
  // arguments after it); "--" ends option processing.
  std::string command;
  std::vector<std::string> rest;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked ahead of the command word so that it works on either side of it. For `send
    // --config=/x a -- --config` the folder is /x and the command receives "a", "--" and
    // "--config".
    if (!optionsEnded && (a == "--config" || a.starts_with("--config="))) {
      std::string value;
      if (a == "--config") {
        if (i + 1 >= args.size()) return UsageError(top, command, "option --config needs a value");
        // Stepping the index consumes the value, which would otherwise be taken for the command
        // word. When the option is repeated, the last folder wins.
        value = args[++i];
      } else {
        value = a.substr(std::string_view("--config=").size());
      }
      if (value.empty()) return UsageError(top, command, InvalidValue("--config", value, "a folder"));
      global.configDir = sysplatform::fsatomic::PathFromUTF8(value);
      continue;
    }
    if (!command.empty()) {
      // The "--" is still passed on, so the command's own parser sees it too.
      if (a == "--") optionsEnded = true;
      rest.push_back(a);
      continue;
    }
    // Reached only before a command word; a later --help is among the arguments handed to the
    // command.
    if (a == "-h" || a == "--help") {
      printUsage(std::cout);
      return kExitOK;
    }
    if (a.starts_with("-")) return UsageError(top, "", "unknown option " + a);
    command = a;
  }
  if (command.empty()) return UsageError(top, "", "missing command");
  for (const Command* cmd : kCommands) {
    if (cmd->name == command) {
      Invocation inv{global, std::move(rest), std::cout, std::cerr};
      return cmd->run(inv);
    }
  }
  return UsageError(top, "", "unknown command " + command);
}

}  // namespace
}  // namespace kestrava::cli

int main(int argc, char** argv) { return kestrava::cli::run(argc, argv); }
