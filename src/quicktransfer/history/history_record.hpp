// One persisted transfer record and its items, with the JSON form of the history file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/wire/item_kind.hpp"

namespace kestrava::quicktransfer {

// Where a transfer stands. kUnknown holds a state this version does not know (a newer file, a
// hand edit): such a record counts as finished and keeps its text (HistoryRecord::UnknownState).
enum class HistoryState : std::uint8_t {
  kWaiting,
  kRunning,
  kCompleted,
  kFailed,
  kRejected,
  kCancelled,
  kInterrupted,
  kUnknown,
};

// "WAITING", "RUNNING", "COMPLETED", "FAILED", "REJECTED", "CANCELLED", "INTERRUPTED"; empty for
// kUnknown.
std::string_view HistoryStateText(HistoryState state);
// The state a text names; nothing for any other text (kUnknown is never named).
std::optional<HistoryState> HistoryStateFromText(std::string_view text);

// kWaiting and kRunning are active; every other state is finished.
bool Active(HistoryState state);

// The name every text item carries in the history.
inline constexpr std::string_view kSharedTextName = "Shared text";
inline constexpr int kTrashRetentionDays = 30;

struct HistoryItem {
  std::string TransferID;
  ItemKind Kind = ItemKind::kUnknown;
  std::string Name;
  std::int64_t SizeBytes = 0;
  std::string SavedPath;    // inbound: where it was saved; outbound: the local source
  std::string TrashedPath;  // where it lies in the vault while trashed
  std::string OriginalDir;  // the folder it was taken from when trashed
  std::string UnknownKind;  // the file's text when Kind is kUnknown, written back unchanged

  // The kind as the history file writes it.
  std::string_view KindText() const;

  bool operator==(const HistoryItem&) const = default;
};

struct HistoryRecord {
  std::string ID;
  bool Outbound = false;
  std::string PeerName;
  std::string SessionID;
  std::vector<HistoryItem> Items;
  HistoryState State = HistoryState::kUnknown;
  std::string UnknownState;  // the file's text when State is kUnknown, written back unchanged
  std::int64_t ConfirmedBytes = 0;
  std::int64_t TotalBytes = 0;
  std::int64_t UpdatedAtMilli = 0;
  std::int64_t TrashedAtMilli = 0;  // 0 or less: not trashed
  std::string ErrorMessage;
  // An interrupted transfer whose verified part the receiver keeps can be resumed until then
  // (Unix milliseconds); 0 when it cannot.
  std::int64_t ResumableUntilMilli = 0;

  // Whether the transfer can still be resumed at `nowMilli`.
  bool Resumable(std::int64_t nowMilli) const {
    return State == HistoryState::kInterrupted && ResumableUntilMilli > nowMilli;
  }
  // Whole days left before the trash forgets the record: 30 right after trashing, at least 1
  // while any time is left, 0 when not trashed or expired.
  int DaysRemainingInTrash(std::int64_t nowMilli) const;
  // The first item's name, or the peer's name when there is none.
  std::string PrimaryName() const;
  // The state as the history file writes it.
  std::string_view StateText() const;

  bool operator==(const HistoryRecord&) const = default;
};

// The history file: a JSON array written with two-space indentation, keys in fixed order,
// empty optional keys left out.
std::string EncodeHistoryRecords(const std::vector<const HistoryRecord*>& records);
// Unknown keys are ignored and null counts as absent; a value of the wrong type, or anything
// but an array of objects, fails the whole file.
common::Result<std::vector<HistoryRecord>> DecodeHistoryRecords(std::string_view json);

}  // namespace kestrava::quicktransfer
