// Every call the desktop makes into the engine, in one place, so that a change of the engine's
// interface is a change of this file alone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/send_handle.hpp"

namespace kestrava::quicktransfer {
class Engine;
struct EngineEnvironment;
}  // namespace kestrava::quicktransfer

namespace kestrava::appmodel {
class AppModel;
}

namespace kestrava::desktop {

class EngineLink {
 public:
  using OnChange = std::function<void()>;
  using OnIncoming = std::function<void(const quicktransfer::PendingOffer&)>;

  // StartEngine on the folder (empty: the per-user one) with the production environment, or the
  // given one (tests: no discovery, no PIN responder, their own folders).
  static common::Result<std::unique_ptr<EngineLink>> Start(
      const std::filesystem::path& configDir, OnChange onChange, OnIncoming onIncoming,
      const quicktransfer::EngineEnvironment* env = nullptr);
  // A link to an engine started elsewhere (tests that also need the engine's own calls).
  static std::unique_ptr<EngineLink> Adopt(std::unique_ptr<quicktransfer::Engine> engine);
  // The per-user configuration folder the production environment would use.
  static common::Result<std::filesystem::path> DefaultConfigDir();

  ~EngineLink();  // closes the engine
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  std::string ThemeMode() const;
  std::string DeviceName() const;
  bool CloseToTray() const;
  common::Status SetThemeMode(const std::string& mode);
  common::Status SetDeviceName(const std::string& name);
  common::Status SetCloseToTray(bool on);
  // Re-announces and asks the network again; returns at once.
  void RefreshDiscovery();

  // The events queued since the last call (the app record feeds its model with them).
  std::vector<quicktransfer::EngineEvent> TakeEvents();
  // Reads again what lost events would have said into the model.
  void Resync(appmodel::AppModel& model) const;

  void Close();

  // Send screen
  quicktransfer::SendHandle Send(quicktransfer::SendRequest request);
  bool IsPeerTrusted(const std::string& certSha256) const;
  common::Status TrustPeer(const std::string& certSha256, const std::string& name,
                           const std::string& platform);
  common::Status UntrustPeer(const std::string& certSha256);

 private:
  explicit EngineLink(std::unique_ptr<quicktransfer::Engine> engine);
  std::unique_ptr<quicktransfer::Engine> engine_;
};

}  // namespace kestrava::desktop
