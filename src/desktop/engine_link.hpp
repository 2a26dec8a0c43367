// Every call the desktop makes into the engine, in one place, so that a change of the engine's
// interface is a change of this file alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/send_handle.hpp"
#include "quicktransfer/settings.hpp"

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

  // StartEngine on the folder (empty: the per-user one) with the production environment, or the
  // given one (tests: no discovery, no PIN responder, their own folders). New offers reach the
  // desktop as events like everything else, so it asks for no incoming-offer callback.
  static common::Result<std::unique_ptr<EngineLink>> Start(
      const std::filesystem::path& configDir, OnChange onChange,
      const quicktransfer::EngineEnvironment* env = nullptr);
  // A link to an engine started elsewhere (tests that also need the engine's own calls).
  static std::unique_ptr<EngineLink> Adopt(std::unique_ptr<quicktransfer::Engine> engine);
  // The per-user configuration folder the production environment would use.
  static common::Result<std::filesystem::path> DefaultConfigDir();

  ~EngineLink();  // closes the engine
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  // Settings
  quicktransfer::Settings Settings() const;
  std::string ThemeMode() const;
  std::string DeviceName() const;
  bool CloseToTray() const;
  bool TrustedAutoSave() const;
  std::filesystem::path ConfigDir() const;
  common::Status SetThemeMode(const std::string& mode);
  common::Status SetDeviceName(const std::string& name);
  common::Status SetCloseToTray(bool on);
  common::Status SetTrustedAutoSave(bool on);
  common::Status SetReceiveDir(const std::string& path);

  // The events queued since the last call (the app record feeds its model with them).
  std::vector<quicktransfer::EngineEvent> TakeEvents();
  // Reads again what lost events would have said into the model.
  void Resync(appmodel::AppModel& model) const;

  // Receiving: offers, texts, running and finished receives
  common::Status Approve(const std::string& sessionID, const std::string& manifestSha256,
                         quicktransfer::ConflictDecision decision);
  common::Status Reject(const std::string& sessionID);
  std::size_t PendingOfferCount() const;
  void DismissText(const std::string& id);
  std::vector<quicktransfer::ReceiveSessionView> ActiveReceiveSessions() const;
  std::optional<quicktransfer::ReceiveSessionView> CompletedReceiveSummary() const;
  void CancelReceive(const std::string& sessionID);
  void DismissReceiveSummary();
  std::filesystem::path ReceiveDir() const;

  // Sending
  quicktransfer::SendHandle Send(quicktransfer::SendRequest request);
  // An interrupted send again, from where its receiver kept the bytes; returns at once like Send.
  quicktransfer::SendHandle ResumeSend(const std::string& historyID);

  // Trusted devices
  bool IsPeerTrusted(const std::string& certSha256) const;
  common::Status TrustPeer(const std::string& certSha256, const std::string& name,
                           const std::string& platform);
  common::Status UntrustPeer(const std::string& certSha256);

  // This device on the network
  // Re-announces and asks the network again; returns at once.
  void RefreshDiscovery();
  quicktransfer::LANStatusInfo LANStatus() const;
  std::uint16_t ReceiverPort() const;
  std::string CertSHA256() const;
  // Crypto and an interface look-up: callers run it off the main thread.
  common::Result<quicktransfer::ConnectionBundle> IssueConnectionBundle();
  static common::Result<quicktransfer::QRMatrix> BuildQRMatrix(const std::string& text);

  // History; changes run on an engine thread and each ends with a HistoryChanged event.
  std::vector<quicktransfer::HistoryRecord> HistoryRecords() const;
  std::optional<quicktransfer::HistoryRecord> FindHistoryRecord(const std::string& id) const;
  std::vector<quicktransfer::HistoryRecord> TrashedRecords() const;
  void DeleteOrTrash(const std::string& id);
  void MoveAllFinishedToTrash();
  void Restore(const std::string& id);
  void RestoreAll();
  void DeleteRecordOnly(const std::string& id);
  void ClearFinishedRecordsOnly();
  void Delete(const std::string& id);
  void EmptyTrash();

  void Close();

 private:
  explicit EngineLink(std::unique_ptr<quicktransfer::Engine> engine);
  std::unique_ptr<quicktransfer::Engine> engine_;
};

}  // namespace kestrava::desktop
