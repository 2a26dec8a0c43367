// What the control and data halves of one send share: the history record, progress reporting
// and the cancel checks. Private to the send pipeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quicktransfer/send/resume_ticket.hpp"
#include "quicktransfer/send/send_retry.hpp"
#include "quicktransfer/send/sender.hpp"
#include "quicktransfer/transport/pinned_tls.hpp"

namespace kestrava::quicktransfer {

// How long a receiver that resumes keeps what it verified of a broken transfer.
inline constexpr std::chrono::hours kResumableFor{24};

struct sendRun {
  CancelToken token;
  std::shared_ptr<ActiveSend> active;
  HistoryStore* history = nullptr;
  const SendProgressFn* progress = nullptr;
  const SendHooks* hooks = nullptr;
  std::shared_ptr<const common::Clock> clock;
  HistoryRecord record;
  PreparedManifest prepared;
  std::int64_t total = 0;
  // The items as the user gave them (the folder check of the hello, the record, a ticket to send
  // on later) and the receiver as last reached.
  std::vector<DraftItem> drafts;
  TargetEndpoint target;
  // A send taken up again from its ticket (`later`) keeps the ticket's lifetime until it
  // reaches the receiver.
  bool later = false;
  std::int64_t keptUntilMilli = 0;
  bool reached = false;

  // Across attempts: what the receiver holds as it last said (granted, then acknowledged), and
  // whether its last hello answer said it keeps and resumes.
  std::int64_t kept = 0;
  bool receiverResumes = false;
  // Of the attempt under way: its number since the last break (0: none yet), how it broke off,
  // whether END went out, and whether its data channel was accepted.
  int attempt = 0;
  BreakPoint breakAt = BreakPoint::kOther;
  bool endWritten = false;
  bool streaming = false;

  // The history write of the failure that ended an attempt, made only once the send gives up:
  // while it retries the record stays as the stream left it.
  struct endingRecord {
    HistoryState state;
    std::int64_t confirmed;
    std::string message;
  };
  std::optional<endingRecord> ending;
  bool recordWritten = false;

  bool handleCancelled() const { return active && active->isCancelled(); }

  void report(SendPhase phase, std::int64_t acked, std::int64_t sent, std::int64_t tot) const {
    if (progress != nullptr && *progress) (*progress)(phase, acked, sent, tot);
  }

  void saveHistory(HistoryState state, std::int64_t confirmed, std::string_view message) {
    recordWritten = true;
    record.State = state;
    record.ConfirmedBytes = confirmed;
    record.UpdatedAtMilli = clock->NowMilli();
    record.ErrorMessage = std::string(message);
    if (active) active->noteRecord(record);
    if (history == nullptr) return;
    // A record that cannot be written must not end a transfer that is otherwise fine.
    (void)history->Save(record);
  }

  // Notes the record of an error that ends the attempt and returns the error; the record is
  // written by `giveUp` unless the send retries.
  common::Status fail(HistoryState state, std::int64_t confirmed, std::string_view message,
                      common::Error err) {
    ending = endingRecord{state, confirmed, std::string(message)};
    return common::Fail(std::move(err));
  }

  // Ends the send with `err`: the noted record, or, when the failure noted none but a record
  // exists (a retry that could not reach the receiver), "INTERRUPTED" with its text. A receiver
  // that resumes keeps what it acknowledged, and the record says until when; not after END,
  // when the receiver may already have placed the items.
  common::Status giveUp(common::Error err) {
    if (!ending && recordWritten) {
      ending = handleCancelled() ? endingRecord{HistoryState::kCancelled, kept, ""}
                                 : endingRecord{HistoryState::kInterrupted, kept, err.Text()};
    }
    if (ending) {
      record.ResumableUntilMilli = 0;
      if (receiverResumes && kept > 0 && !endWritten &&
          ending->state == HistoryState::kInterrupted) {
        const std::int64_t until =
            reached ? clock->NowMilli() +
                          std::chrono::duration_cast<std::chrono::milliseconds>(kResumableFor)
                              .count()
                    : keptUntilMilli;
        if (keepForLater(until)) record.ResumableUntilMilli = until;
      }
      saveHistory(ending->state, ending->confirmed, ending->message);
      ending.reset();
    }
    return common::Fail(std::move(err));
  }

  // Hands the caller what it takes to send on later; false when it cannot be kept.
  bool keepForLater(std::int64_t untilMilli) const {
    if (hooks == nullptr || !hooks->keepForLater || untilMilli <= clock->NowMilli()) return false;
    auto ticket = MakeResumeTicket(prepared, drafts, target, record.ID, kept, untilMilli);
    return ticket && hooks->keepForLater(*ticket);
  }

  common::Status cancelled(std::int64_t confirmed) {
    return fail(HistoryState::kCancelled, confirmed, "", cancelledError());
  }

  static common::Error cancelledError() { return common::Error::Cancelled("transfer cancelled"); }
};

// One attempt on fresh connections: hello through the approval loop, the grant and the data
// handshake, then the stream. The connections are left open for the caller to close.
common::Status runAttempt(sendRun& run, std::string_view senderName, const TargetEndpoint& target,
                          const PinnedTLSConfig& tls, std::optional<WsConn>& control,
                          std::optional<WsConn>& data);

// Data channel first, then the control channel, each waiting briefly for the peer's answer.
void closeConnections(std::optional<WsConn>& control, std::optional<WsConn>& data);

// The attempts of one send: the first, and after a break in the stream to a receiver that
// resumes, retries of the same prepared send after growing pauses until the retry window since
// the break is over. The last attempt's connections are left open for the caller's ordered close.
common::Status runAttempts(sendRun& run, std::string_view senderName, TargetEndpoint target,
                           const PinnedTLSConfig& tls, std::optional<WsConn>& control,
                           std::optional<WsConn>& data);

// The data channel from the accepted offset to END_ACK; every failure notes its history record
// and where the stream broke off.
common::Status streamItems(sendRun& run, WsConn& data, std::int64_t acceptedOffset);

}  // namespace kestrava::quicktransfer
