// Fuzz target: a settings file as start-up reads it back (the file read, the decoding and the
// merge over the defaults), and that what start-up would write reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quicktransfer/settings.hpp"
#include "work_dir.hpp"

namespace {
namespace fs = std::filesystem;
namespace qt = kestrava::quicktransfer;

const fs::path& workDir() { return kestrava::fuzz::WorkDir("kestrava-fuzz-settings"); }

qt::SettingsEnvironment fixedEnvironment() {
  qt::SettingsEnvironment env;
  env.hostName = [] { return kestrava::common::Result<std::string>("fuzz-host.local"); };
  env.osName = "linux";
  env.defaultReceiveDir = [] { return kestrava::common::Result<fs::path>(workDir() / "Received"); };
  env.tempDir = [] { return workDir(); };
  return env;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path path = workDir() / qt::kSettingsFileName;
  writeFile(path, data, size);
  const auto env = fixedEnvironment();
  const qt::Settings loaded = qt::loadOrInitSettings(path, false, env, /*rewrite=*/false);

  // Whatever the file held, the merged record is one the rest of the program may rely on.
  if (!qt::IsThemeMode(loaded.ThemeMode) || loaded.DeviceName.empty() || loaded.DeviceID.empty() ||
      loaded.ReceiveDir.empty()) {
    std::abort();
  }
  for (const auto& peer : loaded.TrustedPeers) {
    auto again = qt::normaliseTrustedPeer(peer);
    if (!again || !(*again == peer)) std::abort();
  }

  // The file start-up writes back loads as the very same settings.
  const std::string encoded = qt::encodeSettings(loaded);
  writeFile(path, reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  const qt::Settings reloaded = qt::loadOrInitSettings(path, false, env, /*rewrite=*/false);
  if (!(reloaded == loaded)) std::abort();
  return 0;
}
