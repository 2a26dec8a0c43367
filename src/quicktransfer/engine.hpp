// The engine: the one object a front end holds for all transfer work. It owns the settings (and
// is the only writer of their file), the device identity and the services built on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/discovery.hpp"
#include "quicktransfer/history_store.hpp"
#include "quicktransfer/invitation.hpp"
#include "quicktransfer/pinpair.hpp"
#include "quicktransfer/settings.hpp"
#include "quicktransfer/tls_identity.hpp"

namespace kestrava::quicktransfer {

struct PendingOffer;
class Receiver;

// Called whenever something changed (redraw hook), with no engine lock held.
using ChangeCallback = std::function<void()>;
// Called for each offer that waits for the user.
using IncomingCallback = std::function<void(const PendingOffer&)>;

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
};

EngineEnvironment PlatformEngineEnvironment();

class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A copy of the settings; the caller may keep it.
  quicktransfer::Settings Settings() const;
  std::vector<TrustedPeer> TrustedPeers() const;
  bool IsPeerTrusted(std::string_view certSha256) const;

  common::Status SetDeviceName(std::string_view name);
  common::Status SetReceiveDir(std::string_view path);
  common::Status SetTrustedAutoSave(bool on);
  common::Status SetCloseToTray(bool on);
  common::Status SetThemeMode(std::string_view mode);
  common::Status TrustPeer(std::string_view certSha256, std::string_view name,
                           std::string_view platform);
  common::Status UntrustPeer(std::string_view certSha256);

  std::shared_ptr<const TLSIdentity> Identity() const { return identity_; }
  const std::filesystem::path& ConfigDir() const { return configDir_; }
  const std::filesystem::path& SettingsPath() const { return settingsPath_; }
  // The transfer history, opened with the configuration.
  std::shared_ptr<HistoryStore> History() const { return history_; }

  // The inbound server; null for an engine opened without services (OpenConfigOnly).
  quicktransfer::Receiver* Receiver() const { return receiver_.get(); }

  // Nearby devices, trusted first; empty without discovery.
  std::vector<NearbyPeer> NearbyPeers() const;
  // This device's preferred local IPv4 address and the receiver's port.
  LANStatusInfo LANStatus() const;
  // Re-announces from the current device name and queries at once; nothing without discovery.
  void RefreshDiscovery();

  // Stops the services that run; always succeeds. The settings are not written.
  common::Status Close();

  // A fresh single-use connection code with its PIN (registered with the PIN responder when
  // one runs), both valid for 120 s.
  common::Result<ConnectionBundle> IssueConnectionBundle();

 private:
  Engine() = default;
  friend common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path&,
                                                                ChangeCallback,
                                                                const EngineEnvironment&);
  friend common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path&,
                                                             ChangeCallback, IncomingCallback,
                                                             const EngineEnvironment&);

  void notify() const;
  // Writes the newest in-memory settings. Writes are serialised because every one goes through
  // the same ".tmp" file, and each writes the record as it is when its turn comes, so a slower
  // writer never puts an older copy over a newer one.
  common::Status saveSettings();

  std::filesystem::path configDir_;
  std::filesystem::path settingsPath_;
  std::shared_ptr<const TLSIdentity> identity_;
  std::shared_ptr<const common::Clock> clock_;
  ChangeCallback onChange_;
  IncomingCallback onIncoming_;

  std::shared_ptr<HistoryStore> history_;
  std::unique_ptr<quicktransfer::Receiver> receiver_;
  std::unique_ptr<PinPairResponder> pinResponder_;  // null without services or when disabled
  std::unique_ptr<Discovery> discovery_;  // owns the mDNS service; null without services

  mutable std::mutex mu_;  // guards settings_
  quicktransfer::Settings settings_;
  std::mutex writeMu_;  // serialises settings-file writes; never taken while holding mu_
  std::mutex closeMu_;
  bool closed_ = false;
};

// The folder, settings and identity steps of start-up without any network service: what the
// command-line tools that only read or change settings use. An empty `configDir` selects the
// per-user folder (and then the device id comes from the machine identifier).
common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path& configDir,
                                                       ChangeCallback onChange,
                                                       const EngineEnvironment& env);
common::Result<std::unique_ptr<Engine>> OpenConfigOnly(const std::filesystem::path& configDir);

// Full start-up: the configuration steps above, then the services. The first failure ends
// start-up and is returned; no partial engine is returned.
common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming,
                                                    const EngineEnvironment& env);
common::Result<std::unique_ptr<Engine>> StartEngine(const std::filesystem::path& configDir,
                                                    ChangeCallback onChange,
                                                    IncomingCallback onIncoming);

}  // namespace kestrava::quicktransfer
