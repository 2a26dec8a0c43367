// The kestrava command end to end: identity, trust, untrust, trusted, help and usage errors.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quicktransfer/identity/tls_identity.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kestrava::testsupport::ReadFile;
using kestrava::testsupport::TempDir;

// The status is the exit code, or -1 when the process did not exit by itself, for example after a
// signal. An exit code lies between 0 and 255, so the two cannot be confused.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary with `args`, its output captured in files; `env` entries are added to a
// minimal environment.
RunResult runKestrava(const TempDir& scratch, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
  // Files are used instead of pipes so that the parent can simply wait: a child that writes a lot
  // would block on a full pipe nobody reads. Runs in the same folder reuse both files, which is
  // why they are truncated on opening and read back before returning.
  const fs::path outPath = scratch / "stdout";
  const fs::path errPath = scratch / "stderr";
  std::vector<std::string> argv = {KESTRAVA_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built from nothing instead of copied from the caller, so a XDG_CONFIG_HOME set on the
  // developer's machine does not leak in. HOME points into the scratch folder, which keeps a run
  // without --config away from the real user's settings.
  std::vector<std::string> envp = {"PATH=/usr/bin:/bin", "HOME=" + (scratch / "home").string()};
  envp.insert(envp.end(), env.begin(), env.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit and not exit: the child is a copy of the test process, and exit would run its exit
    // handlers and flush its copied buffers a second time. The code 127, also used when execve
    // fails below, lets a run that never started stand out from the command's own 0, 1 and 2.
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execve wants arrays of char pointers ended by a null pointer. These point into the strings
    // of argv and envp, which therefore must not change between here and the call.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<char*> e;
    for (auto& s : envp) e.push_back(s.data());
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  RunResult r;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // WEXITSTATUS has a meaning just for a process that exited normally, so that is asked first.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// Splits at line feeds without keeping them. A final line feed adds no empty entry, so "a\nb\n"
// gives two lines and the tests can count what was printed; an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // Text without a final line feed still counts as a line. Taking the end as the break puts
    // start past the size, which ends the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// 64 hex digits in lower case, the form the command prints. The trust test passes the same digits
// in another spelling and expects this one back.
const std::string kFP = std::string(8, '9') + std::string(56, 'd');

// GoogleTest makes a new fixture object for each test, so each test starts with its own folder.
// Runs inside one test share the config folder, which is what lets a later run see the identity or
// the trusted devices left by an earlier one.
class KestravaCommand : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) {
    // Put in front of the command, where an empty argument list still leaves a valid --config and
    // the error is about the missing command.
    args.insert(args.begin(), {"--config", config().string()});
    return runKestrava(tmp_, args);
  }
  // Just a path: the fixture does not create the folder, so the first run also covers making it.
  fs::path config() const { return tmp_ / "cfg"; }

  struct UsageRow {
    std::vector<std::string> args;
    // The complete error output with its line feed, so an additional line would fail the
    // comparison.
    std::string err;
  };
  // Each row is refused before the command does anything: status 2, one line, no output.
  void expectUsageErrors(const std::vector<UsageRow>& rows) {
    for (const UsageRow& row : rows) {
      auto r = run(row.args);
      EXPECT_EQ(r.status, 2) << row.err;
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.out, "");
    }
  }

  TempDir tmp_;
};

TEST_F(KestravaCommand, IdentityPrintsFourStableLines) {
  auto first = run({"identity"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  auto l = lines(first.out);
  // Fatal, because the checks below index all four lines.
  ASSERT_EQ(l.size(), 4u) << first.out;
  EXPECT_TRUE(l[0].starts_with("device-id: ")) << l[0];
  EXPECT_EQ(l[0].size(), std::string("device-id: ").size() + 36);
  EXPECT_TRUE(l[1].starts_with("device-name: ")) << l[1];
  // The fingerprint is worked out again from the PEM files that the run left in the config folder.
  // This ties the printed line to the stored certificate; comparing two runs of the command would
  // not.
  auto id = kestrava::quicktransfer::TLSIdentity::FromPEM(
      ReadFile(config() / "quicktransfer-cert.pem"), ReadFile(config() / "quicktransfer-key.pem"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(l[2], "certificate-sha256: " + (*id)->CertSHA256Hex());
  EXPECT_EQ(l[3], "config-dir: " + config().string());
  // A new process has to load the stored files. If it made a new key, the fingerprint line would
  // change.
  EXPECT_EQ(run({"identity"}).out, first.out) << "a second run shows the same identity";
}

TEST_F(KestravaCommand, ConfigOptionAlsoAfterTheCommand) {
  auto before = run({"identity"});
  // Bypasses run(), which would put its own --config in front. The output names the config folder,
  // so equal output shows that the trailing option was taken.
  auto after = runKestrava(tmp_, {"identity", "--config", config().string()});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
}

TEST_F(KestravaCommand, DefaultFolderFollowsTheUserConfigFolder) {
  // No --config here, as it would hide the default being tested.
  auto r = runKestrava(tmp_, {"identity"}, {"XDG_CONFIG_HOME=" + (tmp_ / "xdg").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[3], "config-dir: " + (tmp_ / "xdg/Kestrava").string());
  // The settings file shows that the folder was really used and not just printed.
  EXPECT_TRUE(fs::exists(tmp_ / "xdg/Kestrava/desktop-settings.json"));
}

TEST_F(KestravaCommand, TrustUntrustAndList) {
  // Checks the clean-up of the fingerprint, with a leading space and upper-case digits, along with
  // both ways to give an option: the value as the next argument and the value after "=".
  auto r = run({"trust", " " + std::string(8, '9') + std::string(56, 'D'), "--name", "Phone",
                "--platform=android"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "trusted " + kFP + " (Phone)\n");
  r = run({"trust", std::string(64, 'f')});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without --name the first eight digits serve as the name, and the list below shows that this
  // name is stored.
  EXPECT_EQ(r.out, "trusted " + std::string(64, 'f') + " (ffffffff)\n");

  r = run({"trusted"});
  ASSERT_EQ(r.status, 0);
  // Fields are separated by tabs: fingerprint, name, platform. An empty platform keeps its tab, so
  // a script can count on three fields in each line.
  EXPECT_EQ(r.out, kFP + "\tPhone\tandroid\n" + std::string(64, 'f') + "\tffffffff\t\n");

  r = run({"untrust", kFP});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "untrusted " + kFP + "\n");
  // Removing a device twice is no error: the status stays 0 and just the text tells that nothing
  // was there.
  r = run({"untrust", kFP});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "was not trusted: " + kFP + "\n");
  EXPECT_EQ(run({"trusted"}).out, std::string(64, 'f') + "\tffffffff\t\n");
}

TEST_F(KestravaCommand, HelpForTheCommandAndEachSubcommand) {
  auto top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"identity", "trust <sha256>", "untrust <sha256>", "trusted", "--config"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  }
  for (const char* cmd : {"identity", "trust", "untrust", "trusted"}) {
    auto r = run({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_TRUE(r.out.starts_with(std::string("usage: kestrava [--config DIR] ") + cmd)) << r.out;
  }
  // Holds as long as this test runs nothing but help; a command such as identity would create the
  // folder's files.
  EXPECT_FALSE(fs::exists(config() / "desktop-settings.json")) << "help opens nothing";
}

TEST_F(KestravaCommand, UsageErrorsAreOneLineWithStatusTwo) {
  // The hint at the end depends on how far parsing came: until a command is recognised it names
  // the general help, afterwards that command's own. The 63 digits are one short of a SHA-256 in
  // hex.
  const std::vector<UsageRow> rows = {
      {{}, "kestrava: missing command (see 'kestrava --help')\n"},
      {{"frobnicate"}, "kestrava: unknown command frobnicate (see 'kestrava --help')\n"},
      {{"--verbose", "identity"}, "kestrava: unknown option --verbose (see 'kestrava --help')\n"},
      {{"identity", "extra"},
       "kestrava: unexpected argument extra (see 'kestrava identity --help')\n"},
      {{"trust"}, "kestrava: missing certificate fingerprint (see 'kestrava trust --help')\n"},
      {{"trust", std::string(63, 'a')},
       "kestrava: invalid peer certificate SHA-256 (see 'kestrava trust --help')\n"},
      {{"trust", kFP, "--name"},
       "kestrava: option --name needs a value (see 'kestrava trust --help')\n"},
      {{"trust", kFP, "--colour", "red"},
       "kestrava: unknown option --colour (see 'kestrava trust --help')\n"},
      {{"untrust", "xyz"},
       "kestrava: invalid peer certificate SHA-256 (see 'kestrava untrust --help')\n"},
      {{"trusted", "all"}, "kestrava: unexpected argument all (see 'kestrava trusted --help')\n"},
  };
  expectUsageErrors(rows);
  // Called directly, because run() would supply a --config with a value. Nothing follows the
  // option here, which is reported as a value that is needed.
  auto noValue = runKestrava(tmp_, {"--config"});
  EXPECT_EQ(noValue.status, 2);
  EXPECT_EQ(noValue.err, "kestrava: option --config needs a value (see 'kestrava --help')\n");
}

// Commands that announce themselves or connect once their options pass: should a bad option
// ever be taken, the run must still be inside a private network namespace. A value that was
// given but is wrong (empty too) is named as wrong, never as missing.
TEST_F(KestravaCommand, NetworkCommandsRefuseWrongValues) {
  // Comes first so that no command is started before the isolation is settled.
  KESTRAVA_REQUIRE_ISOLATION();
  const std::string receiveHelp = " (see 'kestrava receive --help')\n";
  const std::string sendHelp = " (see 'kestrava send --help')\n";
  const std::string code = "(a connection code, kestrava-guest-v1:..., as the receiving device shows it)";
  const std::string hostPort = "(HOST:PORT)";
  const std::string cert = "(the receiver's certificate SHA-256, 64 hex digits)";
  // The text "hi" gives the send something to carry, so a refusal has to come from the receiver
  // options under test. With --resume the text itself is the conflict, which is why the rows that
  // test --resume with other values spell out their arguments.
  auto send = [](std::vector<std::string> target) {
    std::vector<std::string> args{"send", "--text", "hi"};
    args.insert(args.end(), target.begin(), target.end());
    return args;
  };
  // Rows that test one option keep its partner valid: "localhost:9" goes with the wrong
  // certificates and kFP with the wrong addresses, so the message can name just one culprit.
  // "[::1]80" lacks the colon between the bracket and the port. A single space counts as a wrong
  // value for --peer and --resume, the same as an empty one does for --code or --pin.
  expectUsageErrors({
      {{"receive", "--port", "80x"}, "kestrava: invalid --port value \"80x\" (0 to 65535)" + receiveHelp},
      {{"receive", "--port", "65536"},
       "kestrava: invalid --port value \"65536\" (0 to 65535)" + receiveHelp},
      {{"receive", "--exit-after", "2abc"},
       "kestrava: invalid --exit-after value \"2abc\" (a count above 0)" + receiveHelp},
      {{"receive", "--exit-after", "0"},
       "kestrava: invalid --exit-after value \"0\" (a count above 0)" + receiveHelp},
      {send({"--code", "abc"}), "kestrava: invalid --code value \"abc\" " + code + sendHelp},
      {send({"--code", ""}), "kestrava: invalid --code value \"\" " + code + sendHelp},
      {send({"--pin", "12a456"}),
       "kestrava: invalid --pin value \"12a456\" (six digits, such as 123 456)" + sendHelp},
      {send({"--pin", ""}), "kestrava: invalid --pin value \"\" (six digits, such as 123 456)" + sendHelp},
      {send({"--peer", " "}),
       "kestrava: invalid --peer value \" \" (a nearby device's name or id)" + sendHelp},
      {send({"--to", "localhost:80x", "--cert", kFP}),
       "kestrava: invalid --to value \"localhost:80x\" " + hostPort + sendHelp},
      {send({"--to", "", "--cert", kFP}), "kestrava: invalid --to value \"\" " + hostPort + sendHelp},
      {send({"--to", "[::1]80", "--cert", kFP}),
       "kestrava: invalid --to value \"[::1]80\" " + hostPort + sendHelp},
      {send({"--to", "localhost:9", "--cert", "xyz"}),
       "kestrava: invalid --cert value \"xyz\" " + cert + sendHelp},
      {send({"--to", "localhost:9", "--cert", ""}), "kestrava: invalid --cert value \"\" " + cert + sendHelp},
      // Only what was left out is called missing.
      {send({"--cert", kFP}), "kestrava: missing --to HOST:PORT" + sendHelp},
      {send({"--to", "localhost:9"}), "kestrava: missing --cert" + sendHelp},
      {send({"--code", "kestrava-guest-v1:x", "--peer", "phone"}),
       "kestrava: give --to with --cert, or --code, or --pin, or --peer" + sendHelp},
      // A send taken up again brings its own items and receiver.
      {send({"--resume", "0b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f"}),
       "kestrava: --resume takes no paths, texts, receiver or name" + sendHelp},
      {{"send", "--resume", "0b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f", "--peer", "phone"},
       "kestrava: --resume takes no paths, texts, receiver or name" + sendHelp},
      {{"send", "--resume", " "},
       "kestrava: invalid --resume value \" \" (the history id of a send)" + sendHelp},
  });
  // An id that names no send that broke off, or no id at all, is said so before anything runs.
  for (const std::string id : {"0b3c5d7e-1f2a-4b6c-8d9e-0a1b2c3d4e5f", "../settings"}) {
    auto none = runKestrava(tmp_, {"--config", (tmp_ / "cfg").string(), "send", "--resume", id});
    // Status 1 and not 2: the command line itself is accepted, and the refusal comes from there
    // being no such send to continue. "../settings" has to end with the same answer as an unknown
    // id.
    EXPECT_EQ(none.status, 1) << id;
    EXPECT_EQ(none.err, "kestrava: this send can no longer be resumed\n") << id;
  }
  // "--config=" does give a value, an empty one, so it is called invalid; the bare "--config" in
  // the test above is told that it needs a value.
  auto emptyConfig = runKestrava(tmp_, {"--config=", "identity"});
  EXPECT_EQ(emptyConfig.status, 2);
  EXPECT_EQ(emptyConfig.err,
            "kestrava: invalid --config value \"\" (a folder) (see 'kestrava --help')\n");
}

TEST_F(KestravaCommand, ConfigFolderThatCannotExistFails) {
  // A regular file stands where a parent folder is needed, so creating "file/cfg" fails whatever
  // the user's rights, even for root; a folder without write permission would not stop root.
  kestrava::testsupport::WriteFile(tmp_ / "file", "x");
  auto r = runKestrava(tmp_, {"--config", (tmp_ / "file/cfg").string(), "identity"});
  EXPECT_EQ(r.status, 1);
  // The message names the path that is in the way, not the config folder that was asked for.
  EXPECT_EQ(r.err, "kestrava: mkdir " + (tmp_ / "file").string() + ": not a directory\n");
}

}  // namespace
