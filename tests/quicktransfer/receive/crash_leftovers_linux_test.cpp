// What a receiver killed mid-transfer leaves in its receive folder: removed by the next receiver
// that uses the folder, while the staging folder of a live receiver sharing it stays untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/receive/staging_folder.hpp"
#include "quicktransfer/support/receiver_harness.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;
using namespace std::chrono_literals;

std::vector<fs::path> StagingFolders(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(kStagingPrefix)) found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The bytes staged so far under a staging folder.
std::uintmax_t StagedBytes(const fs::path& staging) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(staging, ec)) {
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  }
  return total;
}

// The receiving child process (receive_child), killed at the latest when the test ends.
class ReceivingChild {
 public:
  ReceivingChild(const fs::path& configDir, const fs::path& receiveDir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = KESTRAVA_RECEIVE_CHILD;
    const std::string config = configDir.string();
    const std::string receive = receiveDir.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()),
                    const_cast<char*>(receive.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    readLine(out[0]);
    ::close(out[0]);
  }
  ~ReceivingChild() { Kill(); }

  bool Started() const { return pid_ > 0 && port_ != 0; }
  std::uint16_t Port() const { return port_; }
  const std::string& Fp() const { return fp_; }

  // SIGKILL, as a power loss or `kill -9` ends it: nothing of its own clean-up runs.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // "<port> <fingerprint>", within ten seconds.
  void readLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream in(line);
    unsigned port = 0;
    in >> port >> fp_;
    port_ = static_cast<std::uint16_t>(port);
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string fp_;
};

EngineEnvironment RestartEnvironment(const fs::path& base, const fs::path& receiveDir) {
  EngineEnvironment e = testsupport::LoopbackEngineEnvironment(base, "host-1");
  e.receiveDirForRun = receiveDir;
  return e;
}

TEST(CrashLeftovers, KilledReceiversStagingGoesAtTheNextStartAndALiveOneStays) {
  // A live receiver in this process, mid-transfer into the shared folder.
  Harness live;
  MidStream liveSend(live);
  const auto liveStaging = StagingFolders(live.dir);
  ASSERT_EQ(liveStaging.size(), 1u);

  // A receiving process on the same folder; its start leaves the live staging folder alone.
  ReceivingChild child(live.tmp / "child-config", live.dir);
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(StagingFolders(live.dir), liveStaging);

  const std::string content(4 * 1024 * 1024, 'p');
  Item item = FileItem("big.iso", content);
  auto c = Control::Dial(child.Port(), child.Fp());
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(c->Hello("Pixel")->OK.value_or(false));
  ASSERT_TRUE(c->Offer(item.manifest)->OK.value_or(false));
  // The child says yes on its own; until then a start is refused.
  common::Result<std::string> token = common::Fail("not started");
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    token = c->Start(item.manifest);
    return token.has_value();
  }));
  auto d = Data::Dial(child.Port(), child.Fp());
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->Handshake(*token, item.manifest).value_or(""), kOK);
  ASSERT_TRUE(d->SendData(0, std::string_view(content).substr(0, 1024 * 1024)));
  fs::path childStaging;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    for (const auto& s : StagingFolders(live.dir)) {
      if (s != liveStaging[0] && StagedBytes(s) > 0) childStaging = s;
    }
    return !childStaging.empty();
  }));

  child.Kill();
  d->conn.Abort();
  c->conn.Abort();
  ASSERT_TRUE(fs::exists(childStaging));

  // The next receiver on that folder, given for the run only (`receive --dir`).
  auto engine = StartEngine(live.tmp / "next-config", nullptr, nullptr,
                            RestartEnvironment(live.tmp.path(), live.dir));
  ASSERT_TRUE(engine.has_value()) << engine.error().Text();
  EXPECT_EQ(StagingFolders(live.dir), liveStaging);
  EXPECT_FALSE(fs::exists(live.dir / "big.iso"));

  // The live transfer never noticed: it completes from its staging folder.
  ASSERT_TRUE(liveSend.d.SendData(40, std::string_view(liveSend.item.content).substr(40)));
  ASSERT_TRUE(liveSend.d.SendEnd(100));
  EXPECT_EQ(live.AwaitListing({"big.bin"}), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(testsupport::ReadFile(live.dir / "big.bin"), liveSend.item.content);
}

// A folder taken into use later (the user changed it) is cleaned when the receiver starts using
// it; held staging folders are kept there too.
TEST(CrashLeftovers, FolderChangedToIsCleanedOfUnheldStagingOnly) {
  Harness h;
  const fs::path other = h.tmp / "Other";
  fs::create_directories(other / (std::string(kStagingPrefix) + "dead") / "folder-0");
  testsupport::WriteFile(other / (std::string(kStagingPrefix) + "dead") / "item-0.part",
                         std::string(4096, 'z'));
  auto held = StagingFolder::Create(other);
  ASSERT_TRUE(held.has_value()) << held.error().Text();
  // Not staging folders: a file with the prefix, and a user's own folder.
  testsupport::WriteFile(other / (std::string(kStagingPrefix) + "note.txt"), "mine");
  fs::create_directories(other / "kestrava-staging-photos");

  ASSERT_TRUE(h.receiver->SetReceiveDir(other));
  EXPECT_EQ(StagingFolders(other),
            (std::vector<fs::path>{held->Path(), other / (std::string(kStagingPrefix) + "note.txt")}));
  EXPECT_TRUE(fs::is_directory(other / "kestrava-staging-photos"));
}

}  // namespace
}  // namespace kestrava::quicktransfer
