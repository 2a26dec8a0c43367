// A receiving process for the crash tests: an engine on a configuration folder that receives
// into the folder given for the run (as `kestrava receive --dir` does), listening on loopback
// with discovery and the PIN responder off, saying every offer yes. It prints its port and
// certificate fingerprint on one line, then runs until it is killed (at most a minute).
//   receive_child CONFIG_DIR RECEIVE_DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "support/engine/loopback_engine.hpp"

namespace qt = kestrava::quicktransfer;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: receive_child CONFIG_DIR RECEIVE_DIR\n");
    return 2;
  }
  const fs::path configDir = argv[1];
  const fs::path receiveDir = argv[2];

  qt::EngineEnvironment env =
      kestrava::testsupport::LoopbackEngineEnvironment(configDir, "crash-child");
  env.settings.defaultReceiveDir = [receiveDir] {
    return kestrava::common::Result<fs::path>(receiveDir);
  };
  env.receiveDirForRun = receiveDir;

  auto engine = qt::StartEngine(configDir, nullptr, nullptr, env);
  if (!engine) {
    std::fprintf(stderr, "receive_child: %s\n", engine.error().Text().c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>((*engine)->ReceiverPort()),
              (*engine)->Identity()->CertSHA256Hex().c_str());
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& offer : (*engine)->PendingOffers()) {
      (void)(*engine)->Approve(offer.SessionID, offer.ManifestSHA256,
                               qt::ConflictDecision::kKeepBoth);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
