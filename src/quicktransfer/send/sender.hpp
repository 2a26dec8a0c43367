// The send pipeline: one send from the user's drafts to the receiver's confirmed save, its cancel
// handle, its progress phases, and the control channel's request/response call.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/thread_group.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/send/prepared_manifest.hpp"
#include "quicktransfer/transport/wss.hpp"

namespace kestrava::quicktransfer {

struct ResumeTicket;

// Limits and timings of a send.
inline constexpr std::size_t kMinSendItems = 1;
inline constexpr std::size_t kMaxSendItems = 1000;
inline constexpr std::size_t kMaxEncodedManifest = 960'000;
inline constexpr std::chrono::seconds kSendConnectTimeout{10};
inline constexpr std::chrono::seconds kRPCTimeout{20};
inline constexpr std::chrono::seconds kApprovalDeadline{600};
inline constexpr std::chrono::milliseconds kStatusPollInterval{500};
inline constexpr std::size_t kControlReadLimit = 1'048'577;
inline constexpr std::chrono::seconds kAckTimeout{30};
inline constexpr std::chrono::milliseconds kProgressSampleInterval{80};
inline constexpr std::chrono::milliseconds kPoliteCancelWrite{400};
inline constexpr std::chrono::milliseconds kPoliteCancelPause{400};
inline constexpr std::chrono::milliseconds kGraceWait{900};

// Where and how a send connects.
struct TargetEndpoint {
  std::string PeerName;
  std::string Host;
  int Port = 0;
  std::string CertSHA256;  // pinned on both connections
  std::string Invitation;  // from a connection code; empty for a nearby device
  bool SupportsBatch = false;
  std::shared_ptr<const TLSIdentity> SenderIdentity;  // signs the sender proof when set
};

// The receiver's name as a send's record and events give it: the target's name, or its address
// when it has none.
std::string PeerLabel(const TargetEndpoint& target);

enum class SendPhase { Preparing, Waiting, Sending, Completed };
// "PREPARING", "WAITING", "SENDING", "COMPLETED".
std::string_view SendPhaseText(SendPhase phase);

// (phase, acknowledged bytes, sent bytes, total bytes)
using SendProgressFn =
    std::function<void(SendPhase, std::int64_t, std::int64_t, std::int64_t)>;

// The handle of one running send, shared between the send task and the user interface.
class ActiveSend {
 public:
  // Requests cancellation and returns at once: the receiver is told on a short-lived thread that
  // the handle owns and joins when it goes ("transfer.cancel" with the binding), and about
  // 400 ms later the send's token fires, which releases a send blocked in a read. Calling it
  // again does nothing.
  void Cancel();
  bool isCancelled() const;
  // Waits (at most 900 ms) for the polite cancellation to finish; at once when none was asked.
  void waitGrace() const;

  // Used by the send task: stores the operation that fires its token and tells whether Cancel
  // came first.
  bool attachCancel(std::function<void()> cancelFn);
  // Used by the send task once the control channel is open and the offer is bound.
  void attachControl(WsConn conn, std::map<std::string, std::string> binding);
  // Used by the send task once it has closed the control channel; a later Cancel then tells
  // nobody.
  void detachControl();
  // Used by the send task each time it writes its history record; the engine reads the last
  // one to report the send's outcome as the history has it.
  void noteRecord(const HistoryRecord& record);
  std::optional<HistoryRecord> lastRecord() const;

 private:
  struct Grace {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> cancelFn_;
  std::optional<WsConn> controlConn_;
  std::map<std::string, std::string> bindingJSON_;
  std::shared_ptr<Grace> graceDone_;
  std::optional<HistoryRecord> lastRecord_;
  // Last, so that it is joined before anything above goes.
  common::ThreadGroup cancelTask_;
};

// What the caller learns of, and lends to, a send that retries after a break. Every member is
// optional and called on the send's thread.
struct SendHooks {
  // The receiver's address again before each retry (a nearby device may have moved). An error
  // keeps the last address; another certificate ends the retries.
  std::function<common::Result<TargetEndpoint>(const CancelToken&)> reresolve;
  // The stream broke off and retry `attempt` (1, 2, ...) follows after its pause.
  std::function<void(int attempt)> reconnecting;
  // A retry's data channel was accepted from `offset` (0 when the receiver kept nothing).
  std::function<void(std::int64_t offset)> resumed;
  // The send gave up while the receiver keeps what it acknowledged: what it takes to send it on
  // later. True when it was kept; only then does the record say that it can be resumed.
  std::function<bool(const ResumeTicket&)> keepForLater;
};

// Runs one send to its end on the calling thread: prepares the drafts, offers them, waits for
// approval, streams, and returns success only after the receiver confirmed the save. Progress and
// history writes are made from this thread. `digests`, when given, saves a lone unchanged large
// file its pass before the offer. When the stream breaks and the receiver said it keeps and
// resumes, the same prepared send is offered again on new connections with growing pauses for up
// to 2 minutes, and streams from the offset granted; any other failure ends the send.
common::Status SendItems(const CancelToken& ctx, std::shared_ptr<ActiveSend> active,
                         std::string_view senderName, const std::vector<DraftItem>& drafts,
                         HistoryStore* history, const TargetEndpoint& target,
                         const SendProgressFn& progress,
                         std::shared_ptr<const common::Clock> clock = common::RealClock(),
                         DigestCache* digests = nullptr, const SendHooks& hooks = {});

// Sends on a send that gave up earlier, as its ticket kept it: the same manifest and items
// without a pass over their content (each file must still be what it was), continuing the
// ticket's history record, which must still say that it can be resumed. An attempt that does
// not reach the receiver leaves the record resumable; otherwise it goes on as SendItems does.
common::Status ResumeItems(const CancelToken& ctx, std::shared_ptr<ActiveSend> active,
                           std::string_view senderName, const ResumeTicket& ticket,
                           HistoryStore* history, const TargetEndpoint& target,
                           const SendProgressFn& progress,
                           std::shared_ptr<const common::Clock> clock = common::RealClock(),
                           const SendHooks& hooks = {});

// One request/response exchange on the control channel within 20 s; returns the response's
// payload (raw JSON, empty when it carried none). A token that fires meanwhile aborts the
// connection, since a half-done exchange leaves it unusable anyway.
common::Result<std::string> rpcCall(const CancelToken& ctx, WsConn& conn, std::string_view type,
                                    const boost::json::value& payload);
// Whether an error of rpcCall is the connection's (a failed write or read, a time-out) rather
// than the receiver's answer.
bool rpcConnectionLost(const common::Error& err);

}  // namespace kestrava::quicktransfer
