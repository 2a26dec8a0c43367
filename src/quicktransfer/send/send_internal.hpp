// What the control and data halves of one send share: the history record, progress reporting
// and the cancel checks. Private to the send pipeline.
#pragma once

#include <string>
#include <string_view>

#include "quicktransfer/send/sender.hpp"

namespace kestrava::quicktransfer {

struct sendRun {
  CancelToken token;
  std::shared_ptr<ActiveSend> active;
  HistoryStore* history = nullptr;
  const SendProgressFn* progress = nullptr;
  std::shared_ptr<const common::Clock> clock;
  HistoryRecord record;
  PreparedManifest prepared;
  std::int64_t total = 0;

  bool handleCancelled() const { return active && active->isCancelled(); }

  void report(SendPhase phase, std::int64_t acked, std::int64_t sent, std::int64_t tot) const {
    if (progress != nullptr && *progress) (*progress)(phase, acked, sent, tot);
  }

  void saveHistory(HistoryState state, std::int64_t confirmed, std::string_view message) {
    record.State = state;
    record.ConfirmedBytes = confirmed;
    record.UpdatedAtMilli = clock->NowMilli();
    record.ErrorMessage = std::string(message);
    if (active) active->noteRecord(record);
    if (history == nullptr) return;
    // A record that cannot be written must not end a transfer that is otherwise fine.
    (void)history->Save(record);
  }

  // Records and returns an error that ends the send.
  common::Status fail(HistoryState state, std::int64_t confirmed, std::string_view message,
                      common::Error err) {
    saveHistory(state, confirmed, message);
    return common::Fail(std::move(err));
  }

  common::Status cancelled(std::int64_t confirmed) {
    return fail(HistoryState::kCancelled, confirmed, "", cancelledError());
  }

  static common::Error cancelledError() { return common::Error::Cancelled("transfer cancelled"); }
};

// The data channel from the accepted offset to END_ACK; every exit writes its history record.
common::Status streamItems(sendRun& run, WsConn& data, std::int64_t acceptedOffset);

}  // namespace kestrava::quicktransfer
