// How the engine starts: what start-up asks of the platform and the knobs of its services.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/discovery/discovery.hpp"
#include "quicktransfer/internal/event_queue.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/settings.hpp"

namespace kestrava::quicktransfer {

// What start-up asks of the platform; production uses PlatformEngineEnvironment(), tests give
// their own host name, machine id, folders and clock.
struct EngineEnvironment {
  SettingsEnvironment settings;
  std::shared_ptr<const common::Clock> clock;
  // The per-user configuration folder, created; used when no folder is given.
  std::function<common::Result<std::filesystem::path>()> defaultConfigDir;
  // Where the receiver listens: every IPv4 address on a port the system chooses, unless a front
  // end asks for a fixed port or tests for loopback.
  std::string receiverListenAddr = "0.0.0.0:0";
  // UDP port of the PIN responder; negative runs without one (tools and tests that must not
  // open UDP sockets).
  int pinPairPort = kDefaultPinPairPort;
  // Nearby-device discovery (multicast DNS); on unless a caller wants no multicast at all.
  DiscoveryOptions discovery;
  // Keeps the verified part of a broken transfer for a sender that resumes (off: every break
  // starts over, as a receiver of the published contract alone does).
  bool receiverResumes = true;
  // Receives into this folder for this run only; the settings keep theirs.
  std::optional<std::filesystem::path> receiveDirForRun;
  // Called before each file move or removal of the history's trash work (tests make the disk
  // slow here); none in production.
  std::function<void(const std::filesystem::path&)> trashDiskHook;
  // How many events wait for TakeEvents at most.
  std::size_t eventCapacity = kEventQueueCapacity;
};

EngineEnvironment PlatformEngineEnvironment();

}  // namespace kestrava::quicktransfer
