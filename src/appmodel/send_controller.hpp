// The send queue and the one send that may run at a time: drafts from paths and texts, sends to a
// nearby device or by connection code or PIN through the engine, the phase, speed and status line
// the progress stage shows, and the one message a failed send ends with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appmodel/app_model.hpp"
#include "appmodel/transfer_stage.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/nearby_peer.hpp"
#include "quicktransfer/send_handle.hpp"

namespace kestrava::appmodel {

namespace qt = quicktransfer;

inline constexpr std::size_t kMaxDrafts = 1000;
inline constexpr std::size_t kMaxTextDraftBytes = 65'536;

// The catalogue key of the one message a failed send shows (empty for no error): cancellation,
// then the protocol codes, then words in the error's text.
std::string_view SendErrorKey(const common::Error* error);
// That message in `language`.
std::string formatSendError(std::string_view language, const common::Error* error);

// The icon a device is listed with: a phone for "Android", "iOS" and "iPadOS", else a laptop.
std::string_view PlatformIcon(std::string_view platform);
// The total size of a queue.
std::int64_t QueueBytes(const std::vector<qt::DraftItem>& drafts);

// What the progress stage reads, copied in one piece.
struct SendSnapshot {
  bool sending = false;
  bool sessionVisible = false;
  bool failed = false;
  std::string targetName;
  std::vector<qt::DraftItem> items;
  qt::SendState phase = qt::SendState::kPreparing;
  std::int64_t accepted = 0;
  std::int64_t sentBytes = 0;
  std::int64_t total = 0;
  double speedBps = 0;
  std::optional<common::TimePoint> startedAt, completedAt;
  std::string status;
  int attempt = 0;             // the retry under way or last made after a broken connection
  std::int64_t resumedAt = 0;  // the offset the receiver granted on the last retry
  // Once a send ended interrupted with its receiver keeping the bytes: its history record, which
  // a later send can go on with; empty otherwise.
  std::string resumeID;
};

// The outbound stage's input, title and flags from a snapshot.
StageInput OutboundStageInput(const SendSnapshot& s);

class SendController {
 public:
  // Starts a send on the engine and returns its handle at once.
  using StartFn = std::function<qt::SendHandle(qt::SendRequest)>;
  // Starts again, on the engine, the interrupted send of a history record and returns its
  // handle at once.
  using ResumeFn = std::function<qt::SendHandle(std::string_view historyID)>;

  SendController(StartFn start, ResumeFn resume, std::shared_ptr<const common::Clock> clock);

  // Safe from any thread (paths are examined on the caller's thread, without the lock held).
  // Ignored while a send runs. Returns the toast to show: the last error of the batch, if any.
  std::string AddLocalPaths(const std::vector<std::string>& paths);
  common::Status AddTextDraft(std::string_view text);
  void RemoveDraftAt(std::size_t index);
  void ClearDrafts();

  // A device found nearby, by its address and certificate.
  void StartSendToPeer(const qt::NearbyPeer& peer);
  // A connection code or six digits as the user typed them; a malformed one is refused at once
  // with errInvalidCode, and a PIN nobody answers ends the send with that same message.
  common::Status StartSendWithCode(std::string_view input);
  // Goes on with the interrupted send of `record` (its caller decided that it is resumable): the
  // stage lists the record's items and names its receiver, and follows the send like any other;
  // the queue is left as it is. Ignored, and false, while a send runs.
  bool StartResume(const qt::HistoryRecord& record);
  // The finished send's record can no longer go on (its time is up): no Resume is offered.
  void DropResume();
  // Asks the running send to stop; its outcome still arrives through Ended.
  void Cancel();
  void DismissSendSession();

  // The running send as the application model has it after the engine's latest events: its
  // phase, byte counts, speed and, once resolved, the receiver's name. Other sends are ignored.
  void Follow(const TransferEntry& send);
  // The engine's word on a send's outcome; other sends' events are ignored. `error` is none on
  // success; `resumeID` names the history record when the send was interrupted and can be
  // resumed later.
  void Ended(std::string_view sendID, const common::Error* error, std::string_view resumeID = {});

  // The interface language changed: a finished send's status line is written again in it (a
  // running send's follows with its next report).
  void Retranslate();

  // The running send's id (empty when none runs or while no handle exists).
  std::string CurrentSendID() const;
  std::vector<qt::DraftItem> Drafts() const;
  SendSnapshot Snapshot() const;

 private:
  void begin(std::vector<qt::DraftItem> items, std::string targetName, std::string status, bool pin);
  void launch(qt::SendRequest request);
  // The status line a send ends with, in the current language.
  std::string endStatus() const;

  StartFn start_;
  ResumeFn resume_;
  std::shared_ptr<const common::Clock> clock_;

  mutable std::mutex mu_;  // guards everything below
  std::vector<qt::DraftItem> drafts_;
  SendSnapshot s_;
  bool resolvingPin_ = false;  // a PIN send that has not reached a receiver yet
  bool fromQueue_ = false;     // the running or last send took the queue's drafts
  bool endedAsPin_ = false;    // the last send ended before a PIN reached a receiver
  std::optional<common::Error> endError_;  // what the last send failed with
  qt::SendHandle handle_;
};

}  // namespace kestrava::appmodel
