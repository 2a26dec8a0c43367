/*
 * Fills in an engine environment whose folders all derive from one root and whose host name and
 * machine id are fixed.
 */
#include "support/engine/loopback_engine.hpp"

namespace kestrava::testsupport {

namespace fs = std::filesystem;

quicktransfer::EngineEnvironment LoopbackEngineEnvironment(const fs::path& root,
                                                           std::string hostName) {
  quicktransfer::EngineEnvironment e;
  // The lambdas here capture copies, as they are called after this function has returned and its
  // parameters are gone.
  e.settings.hostName = [hostName] { return common::Result<std::string>(hostName); };
  e.settings.osName = "linux";
  e.settings.machineID = [] {
    return common::Result<std::string>(std::string("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
  };
  e.settings.defaultReceiveDir = [root] { return common::Result<fs::path>(root / "Downloads"); };
  e.settings.tempDir = [root] { return root; };
  e.clock = common::RealClock();
  e.defaultConfigDir = [root] { return common::Result<fs::path>(root / "config"); };
  // Port 0 lets the system pick a free port, so engines running side by side don't collide.
  e.receiverListenAddr = "127.0.0.1:0";
  // No datagrams: no announcing, no looking for devices, no PIN answers.
  e.discovery.enabled = false;
  e.pinPairPort = -1;
  return e;
}

}  // namespace kestrava::testsupport
