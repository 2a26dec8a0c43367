// Argument parsing, error reporting and configuration opening shared by every command.
#include <atomic>
#include <charconv>
#include <csignal>
#include <fmt/format.h>
#include <optional>
#include <ostream>

#include "cli/commands.hpp"
#include "common/strings.hpp"
#include "common/utf8.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::cli {

// Carries a command from its raw arguments to a usable engine, and turns what goes wrong on the
// way into messages and exit codes. ParseArgs sorts the arguments, EndsBeforeRun decides from its
// result whether the command goes on, and the number and fingerprint checks judge single values.
// The engine helpers differ in how much they open or start. The only shared state is the interrupt
// flag, which InterruptGuard clears, the signal handler sets and Interrupted reads.
bool ParsedArgs::Has(std::string_view flag) const {
  for (const auto& f : flags) {
    if (f == flag) return true;
  }
  return false;
}

common::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valueOptions,
                                     std::initializer_list<std::string_view> flagOptions) {
  auto listed = [](std::initializer_list<std::string_view> names, std::string_view name) {
    for (auto v : names) {
      if (v == name) return true;
    }
    return false;
  };
  ParsedArgs parsed;
  bool onlyPositional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty string are positionals, as is everything after "--", even if it
    // starts with a dash.
    if (onlyPositional || a.empty() || a[0] != '-' || a == "-") {
      parsed.positional.push_back(a);
      parsed.seen.push_back({"", a});
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      parsed.help = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    // Only the long form is split, and at the first "=", so "--name=a=b" gives the value "a=b". An
    // empty value as in "--name=" still counts as given.
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    // A flag given a value is no flag this command knows.
    if (!value && listed(flagOptions, name)) {
      parsed.flags.push_back(name);
      parsed.seen.push_back({name, ""});
      continue;
    }
    if (!listed(valueOptions, name)) return common::Fail("unknown option " + name);
    if (!value) {
      if (i + 1 >= args.size()) return common::Fail("option " + name + " needs a value");
      // The next argument is taken whatever it looks like, so "--name --json" makes "--json" the
      // value; the increment keeps the loop from reading it again.
      value = args[++i];
    }
    parsed.options[name] = *value;
    parsed.seen.push_back({name, *value});
  }
  return parsed;
}

std::optional<int> EndsBeforeRun(Invocation& inv, const Command& cmd,
                                 const common::Result<ParsedArgs>& args,
                                 std::size_t maxPositional) {
  // The error must be handled first, because the lines below read the parsed arguments, which
  // exist only on success. Help comes before the positional check, so asking for it works even
  // with extra arguments.
  if (!args) return UsageError(inv, cmd.name, args.error().Text());
  if (args->help) {
    PrintCommandHelp(inv.out, cmd);
    return kExitOK;
  }
  if (args->positional.size() > maxPositional) {
    return UsageError(inv, cmd.name, "unexpected argument " + args->positional[maxPositional]);
  }
  return std::nullopt;
}

common::Result<long> ParseIntOption(std::string_view text, long min, long max) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for long is reported through ec, while ptr stops short of the end at the
  // first character that is no digit.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return common::Fail("invalid number " + std::string(text) + " (" + std::to_string(min) +
                        " to " + std::to_string(max) + ")");
  }
  return value;
}

std::string InvalidValue(std::string_view option, std::string_view value, std::string_view expected) {
  return fmt::format("invalid {} value \"{}\" ({})", option, value, expected);
}

bool ValidFingerprint(std::string_view text) {
  // The test runs on a trimmed, lower-cased copy; the caller's text stays as typed.
  return quicktransfer::IsSHA256Hex(common::ToLowerASCII(common::TrimSpace(text)));
}

int UsageError(Invocation& inv, std::string_view command, std::string_view message) {
  // The space after the command word is left out when there is none, giving 'kestrava --help'.
  inv.err << "kestrava: " << message << " (see 'kestrava " << command
          << (command.empty() ? "" : " ") << "--help')\n";
  return kExitUsage;
}

int Failure(Invocation& inv, std::string_view message) {
  inv.err << "kestrava: " << message << "\n";
  return kExitFailure;
}

void PrintCommandHelp(std::ostream& out, const Command& cmd) {
  out << "usage: kestrava [--config DIR] " << cmd.synopsis << "\n\n" << cmd.summary << "\n";
  if (!cmd.details.empty()) out << "\n" << cmd.details;
}

namespace {

// A signal handler may only touch a lock-free atomic.
std::atomic<bool> gInterrupted{false};
// Stops the build on a platform where this atomic would need a lock, which a handler could wait on
// forever if it interrupted the holder.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { gInterrupted.store(true); }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so a signal from an earlier guard is forgotten but one
  // arriving right after installation is kept.
  gInterrupted.store(false);
  previousInt_ = std::signal(SIGINT, onInterrupt);
  previousTerm_ = std::signal(SIGTERM, onInterrupt);
}

// The flag is left as it is, so Interrupted still answers true after the guard is gone, until the
// next guard clears it.
InterruptGuard::~InterruptGuard() {
  std::signal(SIGINT, previousInt_);
  std::signal(SIGTERM, previousTerm_);
}

bool Interrupted() { return gInterrupted.load(); }

common::Result<std::unique_ptr<quicktransfer::Engine>> OpenConfig(const GlobalOptions& global) {
  return quicktransfer::OpenConfigOnly(global.configDir);
}

common::Result<std::unique_ptr<quicktransfer::Engine>> ReadConfig(const GlobalOptions& global) {
  return quicktransfer::OpenConfigReadOnly(global.configDir);
}

common::Result<std::unique_ptr<quicktransfer::Engine>> StartDiscoveryEngine(
    const GlobalOptions& global) {
  quicktransfer::EngineEnvironment env = quicktransfer::PlatformEngineEnvironment();
  env.pinPairPort = -1;
  return quicktransfer::StartEngine(global.configDir, nullptr, nullptr, env);
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 1;
    const char32_t c = common::DecodeRune(text, pos, len);
    // Covers both control ranges, so line breaks, tabs and the escape that starts terminal
    // sequences are replaced too. U+FFFD with a length of 1 stands for a byte that did not decode;
    // the genuine character takes three bytes in UTF-8 and is kept.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c == 0xFFFD && len == 1)) {
      out += '?';
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

}  // namespace kestrava::cli
