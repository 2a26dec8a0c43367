// The engine calls of the desktop.
#include "desktop/engine_link.hpp"

#include "appmodel/app_model.hpp"
#include "quicktransfer/engine.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;

common::Result<std::unique_ptr<EngineLink>> EngineLink::Start(const std::filesystem::path& configDir,
                                                              OnChange onChange, OnIncoming onIncoming,
                                                              const qt::EngineEnvironment* env) {
  auto engine = env ? qt::StartEngine(configDir, std::move(onChange), std::move(onIncoming), *env)
                    : qt::StartEngine(configDir, std::move(onChange), std::move(onIncoming));
  if (!engine) return std::unexpected(engine.error());
  return Adopt(std::move(*engine));
}

std::unique_ptr<EngineLink> EngineLink::Adopt(std::unique_ptr<qt::Engine> engine) {
  return std::unique_ptr<EngineLink>(new EngineLink(std::move(engine)));
}

common::Result<std::filesystem::path> EngineLink::DefaultConfigDir() {
  return qt::PlatformEngineEnvironment().defaultConfigDir();
}

EngineLink::EngineLink(std::unique_ptr<qt::Engine> engine) : engine_(std::move(engine)) {}

EngineLink::~EngineLink() { Close(); }

void EngineLink::Close() {
  if (engine_) (void)engine_->Close();
}

std::string EngineLink::ThemeMode() const { return engine_->Settings().ThemeMode; }
std::string EngineLink::DeviceName() const { return engine_->Settings().DeviceName; }
bool EngineLink::CloseToTray() const { return engine_->Settings().CloseToTray; }

common::Status EngineLink::SetThemeMode(const std::string& mode) { return engine_->SetThemeMode(mode); }
common::Status EngineLink::SetDeviceName(const std::string& name) { return engine_->SetDeviceName(name); }
common::Status EngineLink::SetCloseToTray(bool on) { return engine_->SetCloseToTray(on); }

void EngineLink::RefreshDiscovery() { engine_->RefreshDiscovery(); }

std::vector<qt::EngineEvent> EngineLink::TakeEvents() { return engine_->TakeEvents(); }

void EngineLink::Resync(appmodel::AppModel& model) const { model.Resync(*engine_); }

// Send screen
qt::SendHandle EngineLink::Send(qt::SendRequest request) { return engine_->Send(std::move(request)); }
bool EngineLink::IsPeerTrusted(const std::string& certSha256) const {
  return engine_->IsPeerTrusted(certSha256);
}
common::Status EngineLink::TrustPeer(const std::string& certSha256, const std::string& name,
                                     const std::string& platform) {
  return engine_->TrustPeer(certSha256, name, platform);
}
common::Status EngineLink::UntrustPeer(const std::string& certSha256) {
  return engine_->UntrustPeer(certSha256);
}

}  // namespace kestrava::desktop
