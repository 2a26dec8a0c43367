// `kestrava receive` as a person or a script meets it, through pipes and a pseudo-terminal, with
// in-process engines sending to it over loopback: withdrawn offers end their prompt, typeahead
// is discarded, offers are asked one at a time, a refused Replace is asked again, and one engine
// holds a configuration folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace qt = kestrava::quicktransfer;
using namespace std::chrono_literals;
using kestrava::testsupport::TempDir;
using kestrava::testsupport::WaitUntil;

// It carries no newline, so on a pipe whatever is printed next continues the same line. The tests
// use this to tell what came directly after a prompt.
constexpr std::string_view kPrompt = "accept? [y]es / [r]eplace / [N]o: ";
// The prompt as a pattern.
const std::string kPromptRe = R"(accept\? \[y\]es / \[r\]eplace / \[N\]o: )";

// One kestrava process whose standard input and output are a pipe pair or one pseudo-terminal;
// standard error goes to a pipe of its own. Output is collected by a reader thread.
class Process {
 public:
  // Every pipe end is close-on-exec, so a process started later does not inherit it and hold a
  // pipe open past its owner's end. dup2 clears that flag on descriptors 0, 1 and 2, which are
  // what the child keeps. Failures are recorded with EXPECT because gtest's ASSERT macros cannot
  // be used in a constructor.
  Process(std::vector<std::string> args, bool terminal) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    std::string slaveName;
    if (terminal) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(master_, 0);
      EXPECT_EQ(::grantpt(master_), 0);
      EXPECT_EQ(::unlockpt(master_), 0);
      // ptsname returns a pointer to static storage, so the name is copied before the fork and the
      // child opens the slave from its own copy.
      slaveName = ::ptsname(master_);
      // Both directions share one descriptor here. The destructor compares input_ and output_ with
      // master_ so that it is closed once.
      input_ = master_;
      output_ = master_;
    } else {
      EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
      EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
      input_ = inPipe[1];
      output_ = outPipe[0];
    }
    std::vector<std::string> argv = {KESTRAVA_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (terminal) {
        ::setsid();
        // After setsid the child leads a session that has no terminal. On Linux this open, made
        // without O_NOCTTY, therefore makes the slave its controlling terminal.
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        // _exit skips the exit handlers and buffered output copied from the test process. 127 is
        // also the status when execve fails, so a test sees a failed start as an exit status.
        if (slave < 0) ::_exit(127);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
      } else {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
      }
      ::dup2(errPipe[1], 2);
      // execve wants a null-terminated array of mutable pointers. They point into argv's strings,
      // which must stay alive and unchanged until the call.
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      char path[] = "PATH=/usr/bin:/bin";
      // PATH is the whole environment, so variables set for the test run, such as HOME or a
      // locale, do not reach the command.
      char* envp[] = {path, nullptr};
      ::execve(a[0], a.data(), envp);
      ::_exit(127);
    }
    // The parent must drop its copies of the child's ends. With a write end still open here,
    // collect would not see end of file after the child exits, and the join in the destructor
    // would hang.
    if (!terminal) {
      ::close(inPipe[0]);
      ::close(outPipe[1]);
    }
    ::close(errPipe[1]);
    error_ = errPipe[0];
    // The readers start after the fork and once the descriptors are set. Draining both streams all
    // the time also keeps the child from blocking on a full pipe while a test looks at only one of
    // them.
    readers_.emplace_back([this] { collect(output_, out_); });
    readers_.emplace_back([this] { collect(error_, err_); });
  }

  // The order matters: ending the child closes its side, which lets the blocked reads return, and
  // only then can the readers be joined. The descriptors they read are closed last, since a number
  // closed earlier could be reused while a reader still uses it.
  ~Process() {
    Stop();
    if (input_ != master_ && input_ >= 0) ::close(input_);
    for (auto& t : readers_) t.join();
    if (master_ >= 0) ::close(master_);
    if (output_ != master_ && output_ >= 0) ::close(output_);
    if (error_ >= 0) ::close(error_);
  }

  // The text goes out unchanged in one write, so a caller adds the newline that ends an answer.
  void Type(std::string_view text) {
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Ctrl-C, then the exit status (bounded).
  int Stop() {
    // pid_ is -1 once the process has been reaped. A repeated call, such as the destructor's after
    // a test's own Stop or Wait, then returns the stored status and signals no unrelated process
    // that got the same id.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGINT);
    // 500 polls of 20 ms give the process about 10 seconds to end on SIGINT before it is killed.
    for (int i = 0; i < 500; ++i) {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        // Death by a signal has no exit status and is reported as -1, so a test expecting 0 fails
        // on a crash as well.
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        pid_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // status_ still holds its initial -1 here, which is how a process that had to be killed is
    // reported.
    return status_;
  }

  // The exit status once the process ended on its own (bounded).
  int Wait() {
    // Gives up after about 10 seconds with -1 and leaves pid_ set, so the destructor still stops
    // the process. Setting pid_ to -1 on success is what ends the loop.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        pid_ = -1;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return status_;
  }

  // Returns a copy made under the lock, because a reader thread may append, and so move the
  // storage, at any moment.
  std::string Out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

  // Waits (bounded) until the output matches `pattern`; returns the first match's groups.
  std::smatch AwaitOut(const std::string& pattern, std::chrono::milliseconds limit = 20s) {
    // The search covers all output since the start and yields the first match. To reach a later
    // offer, the pattern must include something printed just before it. On a timeout the result is
    // empty with size 0; otherwise the size is the number of groups plus one.
    const std::regex re(pattern);
    std::smatch m;
    std::string text;
    WaitUntil([&] {
      text = Out();
      return std::regex_search(text, m, re);
    }, limit);
    // A match holds iterators into the searched string, and moving a string can invalidate them.
    // The text is therefore stored first and searched again in place. A deque keeps its elements
    // where they are as more are added, so earlier results stay usable for the life of this
    // object.
    held_.push_back(std::move(text));
    std::smatch out;
    std::regex_search(held_.back(), out, re);
    return out;
  }
  // Text printed before the call counts too, so a string that is already there returns at once.
  bool OutContains(std::string_view s, std::chrono::milliseconds limit = 20s) {
    return WaitUntil([&] { return Out().find(s) != std::string::npos; }, limit);
  }
  bool ErrContains(std::string_view s, std::chrono::milliseconds limit = 20s) {
    return WaitUntil([&] { return Err().find(s) != std::string::npos; }, limit);
  }

 private:
  // The lock is taken only to append, not during the blocking read, so Out and Err stay usable
  // while the process is silent. One read may stop in the middle of a line, which is why callers
  // poll the accumulated text.
  void collect(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;  // end, or EIO once a terminal's other side has closed
      std::lock_guard lock(mu_);
      into.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int status_ = -1;
  // Stays -1 with pipes, which makes the comparisons in the destructor treat input_ and output_ as
  // separate descriptors.
  int master_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  // Guards out_ and err_, which the reader threads write and the test thread reads.
  mutable std::mutex mu_;
  std::string out_;
  std::string err_;
  std::vector<std::thread> readers_;
  std::deque<std::string> held_;  // keeps the texts that returned matches point into
};

// The name given here is what the receiver prints as from="...". The returned environment keeps a
// reference to tmp, so the folder object must outlive an engine started with it.
qt::EngineEnvironment senderEnv(const TempDir& tmp, const std::string& name) {
  qt::EngineEnvironment e = qt::PlatformEngineEnvironment();
  e.settings.hostName = [name] { return kestrava::common::Result<std::string>(name); };
  e.settings.defaultReceiveDir = [&tmp, name] {
    return kestrava::common::Result<fs::path>(tmp / ("rx-of-" + name));
  };
  // Port 0 lets the system pick a free port, so several senders can run in one test.
  e.receiverListenAddr = "127.0.0.1:0";
  e.discovery.enabled = false;
  e.pinPairPort = -1;
  return e;
}

// receive must run before send, which takes the port and fingerprint that receive read from the
// listening line. A skip in SetUp also keeps the test body from running.
class ReceiveCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kestrava::testsupport::InsideIsolatedNamespace()) {
      GTEST_SKIP() << "receive announces itself and answers PIN queries: run it through "
                      "scripts/isolated (or scripts/test)";
    }
  }

  // Each name gets its own folder, such as tx-Alpha and tx-Beta, so two senders in one test share
  // no state. The caller owns the engine, and resetting the pointer ends it.
  std::unique_ptr<qt::Engine> sender(const std::string& name) {
    auto e = qt::StartEngine(tmp_ / ("tx-" + name), nullptr, nullptr, senderEnv(tmp_, name));
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().Text());
    return e ? std::move(*e) : nullptr;
  }

  std::unique_ptr<Process> receive(bool terminal) {
    auto p = std::make_unique<Process>(
        std::vector<std::string>{"--config", rxConfig().string(), "receive", "--dir",
                                 inbox().string()},
        terminal);
    // A terminal turns "\n" into "\r\n", hence the optional "\r". A full match has size 3: the
    // whole line, the port and the fingerprint.
    auto m = p->AwaitOut("listening: port=(\\d+) fingerprint=([0-9a-f]{64})\r?\n");
    EXPECT_EQ(m.size(), 3u) << p->Out() << p->Err();
    if (m.size() == 3) {
      port_ = std::stoi(m[1].str());
      fingerprint_ = m[2].str();
    }
    return p;
  }

  // Returns without waiting for an answer. An empty argument adds no item; a file is created with
  // known content first and goes ahead of the text.
  qt::SendHandle send(qt::Engine& from, const std::string& text, const std::string& file = "") {
    qt::SendRequest req;
    if (!file.empty()) {
      const fs::path src = tmp_ / "src" / file;
      fs::create_directories(src.parent_path());
      kestrava::testsupport::WriteFile(src, "content of " + file);
      req.items.push_back(*qt::PrepareDraftItem(src.string()));
    }
    if (!text.empty()) req.items.push_back(*qt::PrepareTextDraftItem(text));
    req.target = qt::DirectTarget{"127.0.0.1", port_, fingerprint_};
    return from.Send(std::move(req));
  }

  // The session id of the offer line that follows everything printed so far.
  static std::string sessionOf(const std::smatch& offerLine) {
    // A match that timed out has size 0 and gives "", which the tests assert against before they
    // use the id.
    return offerLine.size() > 1 ? offerLine[1].str() : "";
  }

  fs::path rxConfig() const { return tmp_ / "rx-config"; }
  fs::path inbox() const { return tmp_ / "inbox"; }

  // A test's local engines are destroyed before the fixture's members, so the reference their
  // environments hold to this folder stays valid.
  TempDir tmp_;
  int port_ = 0;
  std::string fingerprint_;
};

// Group 1 is the 36-character session id and group 2 the sender's name. The prompt pattern has no
// groups, so these numbers hold when the two are joined.
const std::string kOfferLine = "offer: session=([0-9a-f-]{36}) from=\"([^\"]*)\"[^\n]*\n";

TEST_F(ReceiveCommand, CancelWhileThePromptIsShownEndsItAndTheNextOfferFollows) {
  auto rx = receive(false);
  auto tx = sender("Pixel");
  const auto first = send(*tx, "first");
  const std::string s1 = sessionOf(rx->AwaitOut(kOfferLine + kPromptRe));
  ASSERT_FALSE(s1.empty()) << rx->Out();
  // Cancelling only once the sender is waiting for approval makes this a withdrawn offer and not a
  // send stopped in an earlier phase.
  ASSERT_TRUE(WaitUntil([&] { return first.Status()->state == qt::SendState::kWaiting; }));
  first.Cancel();
  // No answer is typed: the prompt ends on its own, its line closed, and the outcome follows.
  ASSERT_TRUE(rx->OutContains(std::string(kPrompt) + "\ndone: session=" + s1 +
                              " state=CANCELLED bytes=0\n"))
      << rx->Out();

  const auto second = send(*tx, "second");
  // The first offer is still in the collected text; requiring a done line just before makes the
  // search find the second one.
  const std::string s2 = sessionOf(rx->AwaitOut("done: [^\n]*\n" + kOfferLine + kPromptRe));
  ASSERT_FALSE(s2.empty()) << rx->Out();
  rx->Type("y\n");
  ASSERT_TRUE(second.WaitFor(20s));
  EXPECT_EQ(second.Status()->state, qt::SendState::kCompleted);
  // The 6 bytes are the length of "second".
  ASSERT_TRUE(rx->OutContains("text: from=\"Pixel\" second\ndone: session=" + s2 +
                              " state=COMPLETED bytes=6\n"))
      << rx->Out();
  // Ctrl-C is the normal way to end receive, so it exits with 0 and leaves nothing on standard
  // error.
  EXPECT_EQ(rx->Stop(), 0);
  EXPECT_EQ(rx->Err(), "");
}

TEST_F(ReceiveCommand, AConnectionLostWhileThePromptIsShownEndsItAtOnce) {
  auto rx = receive(false);
  auto tx = sender("Pixel");
  const auto pending = send(*tx, "lost");
  const std::string s1 = sessionOf(rx->AwaitOut(kOfferLine + kPromptRe));
  ASSERT_FALSE(s1.empty()) << rx->Out();
  // The sending engine goes away mid-offer: its send is cancelled and its connection closed.
  tx.reset();
  ASSERT_TRUE(rx->OutContains(std::string(kPrompt) + "\ndone: session=" + s1 + " state="))
      << rx->Out();
  // The search starts at the done line because the prompt shown before it is still in the text.
  EXPECT_EQ(rx->Out().find("accept?", rx->Out().find("done: session=" + s1)), std::string::npos)
      << "no prompt is left standing for a withdrawn offer";
}

TEST_F(ReceiveCommand, TypeaheadIsDiscardedAndOnlyASeenOfferIsAnswered) {
  auto rx = receive(false);
  // Typed before any offer: it must not accept what comes next.
  rx->Type("y\n");
  // Gives the process time to read the early line while no offer exists yet.
  std::this_thread::sleep_for(300ms);
  auto tx = sender("Pixel");
  const auto sent = send(*tx, "unseen");
  const std::string s1 = sessionOf(rx->AwaitOut(kOfferLine + kPromptRe));
  ASSERT_FALSE(s1.empty()) << rx->Out();
  // A wrong acceptance would need time to show, and something that must not happen cannot be
  // waited for, so a fixed pause precedes the checks.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sent.Status()->state, qt::SendState::kWaiting) << "the early line answered nothing";
  EXPECT_EQ(rx->Out().find("done:"), std::string::npos);
  rx->Type("n\n");
  ASSERT_TRUE(rx->OutContains("done: session=" + s1 + " state=REJECTED bytes=0\n")) << rx->Out();
  ASSERT_TRUE(sent.WaitFor(20s));
  EXPECT_EQ(sent.Status()->error, "declined by receiver");
}

TEST_F(ReceiveCommand, TwoOffersAreAskedOneAtATimeOldestFirst) {
  auto rx = receive(false);
  auto a = sender("Alpha");
  auto b = sender("Beta");
  const auto fromA = send(*a, "from alpha");
  const std::string sA = sessionOf(rx->AwaitOut(kOfferLine + kPromptRe));
  ASSERT_FALSE(sA.empty());
  const auto fromB = send(*b, "from beta");
  // Beta has to be waiting already, or the missing offer line checked below would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return fromB.Status()->state == qt::SendState::kWaiting; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rx->Out().find("from=\"Beta\""), std::string::npos)
      << "the second offer waits for its turn";
  rx->Type("y\n");
  // Answered: the next offer is asked at once, without waiting for the first one's end.
  const auto secondOffer = rx->AwaitOut(kPromptRe + kOfferLine + kPromptRe);
  // Size 3 means both groups of Beta's offer matched. The pattern can begin with Alpha's prompt
  // directly followed by that offer because a pipe does not echo the typed answer.
  ASSERT_EQ(secondOffer.size(), 3u) << rx->Out();
  EXPECT_EQ(secondOffer[2].str(), "Beta");
  ASSERT_TRUE(rx->OutContains("done: session=" + sA + " state=COMPLETED")) << rx->Out();
  const std::string sB = secondOffer[1].str();
  rx->Type("n\n");
  ASSERT_TRUE(rx->OutContains("done: session=" + sB + " state=REJECTED bytes=0\n")) << rx->Out();
  EXPECT_EQ(fromA.Status()->state, qt::SendState::kCompleted);
}

TEST_F(ReceiveCommand, ARefusedReplaceSaysWhyAndAsksAgain) {
  // A folder where the offered file would go: replacing it is not safe.
  fs::create_directories(inbox() / "notes.txt");
  auto rx = receive(false);
  auto tx = sender("Pixel");
  const auto sent = send(*tx, "", "notes.txt");
  const std::string s1 =
      sessionOf(rx->AwaitOut("offer: session=([0-9a-f-]{36})[^\n]*conflicts=1[^\n]*\n" +
                             kPromptRe));
  ASSERT_FALSE(s1.empty()) << rx->Out();
  rx->Type("r\n");
  ASSERT_TRUE(rx->ErrContains(
      "kestrava: Folders or special files cannot be replaced; choose Keep Both\n"))
      << rx->Err();
  // Asked again, without a new offer line, and the next answer counts.
  ASSERT_TRUE(rx->OutContains(std::string(kPrompt) + std::string(kPrompt))) << rx->Out();
  // The two prompts stood back to back because the reason went to standard error. This answer
  // keeps both: notes.txt is taken by the folder, so the file is saved as "notes (1).txt".
  rx->Type("y\n");
  ASSERT_TRUE(sent.WaitFor(20s));
  EXPECT_EQ(sent.Status()->state, qt::SendState::kCompleted);
  ASSERT_TRUE(rx->OutContains("saved: " + (inbox() / "notes (1).txt").string() + "\ndone: session=" +
                              s1 + " state=COMPLETED"))
      << rx->Out();
}

TEST_F(ReceiveCommand, OnATerminalEventLinesReplaceThePromptWhichComesBack) {
  // A trusted sender is saved without asking: its lines arrive while another offer's prompt
  // waits.
  auto trusted = sender("Friend");
  // Trusting has to happen before receive starts, because the command is refused while a running
  // engine holds the folder.
  const std::string trustCmd = std::string(KESTRAVA_CLI_BINARY) + " --config " +
                               rxConfig().string() + " trust " +
                               trusted->Identity()->CertSHA256Hex() + " >/dev/null";
  ASSERT_EQ(std::system(trustCmd.c_str()), 0);
  auto rx = receive(true);
  auto stranger = sender("Stranger");
  const auto waiting = send(*stranger, "asking");
  ASSERT_TRUE(rx->OutContains(std::string(kPrompt))) << rx->Out();
  const auto auto_ = send(*trusted, "hello");
  ASSERT_TRUE(auto_.WaitFor(20s));
  // On a terminal the prompt is wiped rather than left half a line, and shown again after.
  const std::string wipe = "\r\x1b\\[K";
  // The wipe is a carriage return followed by the escape sequence that erases to the end of the
  // line. The pattern wants it after each of the first two prompts, with the prompt back after
  // each group of lines.
  const auto m = rx->AwaitOut(kPromptRe + wipe + "offer: session=[0-9a-f-]{36} from=\"Friend\"[^\n]*\r\n" +
                              "auto-accepted: session=[^\n]*\r\n" + kPromptRe + wipe +
                              "(text: [^\n]*\r\n)?done: session=[^\n]* state=COMPLETED[^\n]*\r\n" +
                              kPromptRe);
  // The one group is the optional text line. It counts towards the size even when it took no part,
  // so 2 simply means that the pattern matched.
  EXPECT_EQ(m.size(), 2u) << rx->Out();
  rx->Type("y\n");
  ASSERT_TRUE(waiting.WaitFor(20s));
  EXPECT_EQ(waiting.Status()->state, qt::SendState::kCompleted);
}

TEST_F(ReceiveCommand, OneEngineHoldsTheFolder) {
  auto rx = receive(false);
  const std::string inUse = "configuration folder " + rxConfig().string() +
                            " is in use by another running Kestrava Quick Transfer";
  Process second({"--config", rxConfig().string(), "receive", "--port", "0"}, false);
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Err(),
            "kestrava: failed to initialize Kestrava Quick Transfer engine: " + inUse + "\n");

  // 64 hex digits have the form of a SHA-256 fingerprint, so the refusal comes from the folder
  // being in use and not from the argument.
  Process trust({"--config", rxConfig().string(), "trust", std::string(64, 'a')}, false);
  EXPECT_EQ(trust.Wait(), 1);
  EXPECT_EQ(trust.Err(), "kestrava: " + inUse + "\n");

  // Readers work beside the running engine.
  for (const char* command : {"identity", "trusted", "history"}) {
    Process reader({"--config", rxConfig().string(), command}, false);
    EXPECT_EQ(reader.Wait(), 0) << command << ": " << reader.Err();
    EXPECT_EQ(reader.Err(), "") << command;
  }
  // The fingerprint was read from the running engine's listening line, so this also shows that
  // both processes see the same identity.
  Process identity({"--config", rxConfig().string(), "identity"}, false);
  EXPECT_EQ(identity.Wait(), 0);
  EXPECT_TRUE(identity.OutContains("certificate-sha256: " + fingerprint_ + "\n")) << identity.Out();
}

}  // namespace
