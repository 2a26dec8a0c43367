// The engine calls of the desktop.
#include "desktop/engine_link.hpp"

#include "appmodel/app_model.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;

// Wraps one engine, which the link owns from Start or Adopt until it is destroyed, and forwards
// the desktop's calls to it, returning its results unchanged. The engine signals through the
// OnChange callback given to Start; the desktop then collects the details with TakeEvents, and
// Resync lets the model read the state again. Only Close tests engine_ for null, so the other
// calls through it need a link built on a real engine.
common::Result<std::unique_ptr<EngineLink>> EngineLink::Start(const std::filesystem::path& configDir,
                                                              OnChange onChange,
                                                              const qt::EngineEnvironment* env) {
  // Only one branch runs, so the callback is moved once. The environment is passed on by reference
  // when the caller gave one; otherwise StartEngine is left to its own.
  auto engine = env ? qt::StartEngine(configDir, std::move(onChange), nullptr, *env)
                    : qt::StartEngine(configDir, std::move(onChange), nullptr);
  // On failure no link is made and the caller gets the engine's own error.
  if (!engine) return std::unexpected(engine.error());
  return Adopt(std::move(*engine));
}

std::unique_ptr<EngineLink> EngineLink::Adopt(std::unique_ptr<qt::Engine> engine) {
  // The constructor is private, so std::make_unique could not reach it; a member may call new
  // itself.
  return std::unique_ptr<EngineLink>(new EngineLink(std::move(engine)));
}

common::Result<std::filesystem::path> EngineLink::DefaultConfigDir() {
  // Asks the environment only, so the folder can be known before any engine is started.
  return qt::PlatformEngineEnvironment().defaultConfigDir();
}

EngineLink::EngineLink(std::unique_ptr<qt::Engine> engine) : engine_(std::move(engine)) {}

EngineLink::~EngineLink() { Close(); }

void EngineLink::Close() {
  // engine_ stays set afterwards, so the destructor closes the engine a second time after an
  // explicit Close. The result is dropped because a destructor has nobody to report it to.
  if (engine_) (void)engine_->Close();
}

// Settings
qt::Settings EngineLink::Settings() const { return engine_->Settings(); }
// This and the three getters below ask the engine for its settings anew each time, so two calls
// can fall on either side of a change. Call Settings() once when several fields must agree.
std::string EngineLink::ThemeMode() const { return engine_->Settings().ThemeMode; }
std::string EngineLink::DeviceName() const { return engine_->Settings().DeviceName; }
bool EngineLink::CloseToTray() const { return engine_->Settings().CloseToTray; }
bool EngineLink::TrustedAutoSave() const { return engine_->Settings().TrustedAutoSave; }
std::filesystem::path EngineLink::ConfigDir() const { return engine_->ConfigDir(); }
common::Status EngineLink::SetThemeMode(const std::string& mode) { return engine_->SetThemeMode(mode); }
common::Status EngineLink::SetDeviceName(const std::string& name) { return engine_->SetDeviceName(name); }
common::Status EngineLink::SetCloseToTray(bool on) { return engine_->SetCloseToTray(on); }
common::Status EngineLink::SetTrustedAutoSave(bool on) { return engine_->SetTrustedAutoSave(on); }
common::Status EngineLink::SetReceiveDir(const std::string& path) { return engine_->SetReceiveDir(path); }

// There should be one consumer: events taken here are not handed out again, and
// DesktopApp::refresh needs them for its model.
std::vector<qt::EngineEvent> EngineLink::TakeEvents() { return engine_->TakeEvents(); }
// The model does the reading and receives the engine by reference, so DesktopApp can resync it
// without knowing the Engine type.
void EngineLink::Resync(appmodel::AppModel& model) const { model.Resync(*engine_); }

// Receiving
common::Status EngineLink::Approve(const std::string& sessionID, const std::string& manifestSha256,
                                   qt::ConflictDecision decision) {
  return engine_->Approve(sessionID, manifestSha256, decision);
}
common::Status EngineLink::Reject(const std::string& sessionID) { return engine_->Reject(sessionID); }
// Counts the engine's own list, while DesktopApp::pendingOffers counts the model's; the two can
// differ until the next refresh has taken the events.
std::size_t EngineLink::PendingOfferCount() const { return engine_->PendingOffers().size(); }
void EngineLink::DismissText(const std::string& id) { engine_->DismissText(id); }
std::vector<qt::ReceiveSessionView> EngineLink::ActiveReceiveSessions() const {
  return engine_->ActiveReceiveSessions();
}
std::optional<qt::ReceiveSessionView> EngineLink::CompletedReceiveSummary() const {
  return engine_->CompletedReceiveSummary();
}
void EngineLink::CancelReceive(const std::string& sessionID) { engine_->CancelReceive(sessionID); }
void EngineLink::DismissReceiveSummary() { engine_->DismissReceiveSummary(); }
std::filesystem::path EngineLink::ReceiveDir() const { return engine_->ReceiveDir(); }

// Sending
qt::SendHandle EngineLink::Send(qt::SendRequest request) { return engine_->Send(std::move(request)); }
qt::SendHandle EngineLink::ResumeSend(const std::string& historyID) { return engine_->ResumeSend(historyID); }

// Trusted devices
bool EngineLink::IsPeerTrusted(const std::string& certSha256) const {
  return engine_->IsPeerTrusted(certSha256);
}
// The name and platform are given only here. Checking and removing trust take the certificate hash
// alone, so callers must keep that hash to find the device again.
common::Status EngineLink::TrustPeer(const std::string& certSha256, const std::string& name,
                                     const std::string& platform) {
  return engine_->TrustPeer(certSha256, name, platform);
}
common::Status EngineLink::UntrustPeer(const std::string& certSha256) {
  return engine_->UntrustPeer(certSha256);
}

// This device on the network
void EngineLink::RefreshDiscovery() { engine_->RefreshDiscovery(); }
qt::LANStatusInfo EngineLink::LANStatus() const { return engine_->LANStatus(); }
std::uint16_t EngineLink::ReceiverPort() const { return engine_->ReceiverPort(); }
std::string EngineLink::CertSHA256() const { return engine_->Identity()->CertSHA256Hex(); }
common::Result<qt::ConnectionBundle> EngineLink::IssueConnectionBundle() {
  return engine_->IssueConnectionBundle();
}
common::Result<qt::QRMatrix> EngineLink::BuildQRMatrix(const std::string& text) {
  // Needs no engine, hence static. Without qt:: the name would find this method itself instead of
  // the free function.
  return qt::BuildQRMatrix(text);
}

// History
std::vector<qt::HistoryRecord> EngineLink::HistoryRecords() const { return engine_->HistoryRecords(); }
// Changes run on an engine thread, so a record listed a moment ago may be gone by now; callers
// must handle an empty result.
std::optional<qt::HistoryRecord> EngineLink::FindHistoryRecord(const std::string& id) const {
  return engine_->FindHistoryRecord(id);
}
std::vector<qt::HistoryRecord> EngineLink::TrashedRecords() const { return engine_->TrashedRecords(); }
// From here down to EmptyTrash nothing reports an outcome, and a list read straight after a call
// may still be the old one. Read it again on the HistoryChanged event.
void EngineLink::DeleteOrTrash(const std::string& id) { engine_->DeleteOrTrash(id); }
void EngineLink::MoveAllFinishedToTrash() { engine_->MoveAllFinishedToTrash(); }
void EngineLink::Restore(const std::string& id) { engine_->Restore(id); }
void EngineLink::RestoreAll() { engine_->RestoreAll(); }
void EngineLink::DeleteRecordOnly(const std::string& id) { engine_->DeleteRecordOnly(id); }
void EngineLink::ClearFinishedRecordsOnly() { engine_->ClearFinishedRecordsOnly(); }
void EngineLink::Delete(const std::string& id) { engine_->Delete(id); }
void EngineLink::EmptyTrash() { engine_->EmptyTrash(); }

}  // namespace kestrava::desktop
