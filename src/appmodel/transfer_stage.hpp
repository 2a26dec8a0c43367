// What a transfer stage shows, computed without drawing: the per-item progress rule, the clock
// form of durations, the labels of queued texts, and the percentage, pills and buttons of one
// inbound or outbound transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "quicktransfer/wire/item_kind.hpp"

namespace kestrava::appmodel {

// A queued or sent text is listed by at most this many bytes of its body.
inline constexpr std::size_t kTextLabelBytes = 48;

struct StageItemRow {
  std::string ID;  // the draft id (outbound) or the item's transfer id (inbound)
  quicktransfer::ItemKind Kind = quicktransfer::ItemKind::kUnknown;
  std::string Name;  // the label shown
  std::int64_t SizeBytes = 0;
  std::string SavedPath;  // inbound only
};

enum class ItemTransferState { kWaiting = 0, kActive = 1, kDone = 2 };

struct ItemProgressSnapshot {
  ItemTransferState state = ItemTransferState::kWaiting;
  double fraction = 0;
  int pct = 0;
  bool operator==(const ItemProgressSnapshot&) const = default;
};

struct ItemSnapshots {
  std::vector<ItemProgressSnapshot> items;
  int ordinal = 0;  // the item being worked on, from 1
  int done = 0;
};

// Which item is done, active or waiting after `confirmed` bytes of the rows in order. An active
// item shows at most 99 %: it is done only once the confirmed bytes reach its end.
ItemSnapshots computeItemSnapshots(const std::vector<StageItemRow>& rows, std::int64_t confirmed,
                                   bool completed, bool transferring);

// "mm:ss", or "hh:mm:ss" from one hour on; rounded up to whole seconds; negative, NaN and
// infinite count as 0.
std::string formatClockDuration(double seconds);

// 100 × fraction rounded to the nearest integer, halves away from zero.
int RoundPercent(double fraction);
// How far `offset` is into `total` bytes, as RoundPercent of their ratio; a point short of the
// end never reads 100. 0 when there is no total.
int OffsetPercent(std::int64_t offset, std::int64_t total);
// A percentage as the stage writes it, digits and a percent sign: "42%".
std::string PercentText(int percent);

// How a draft or sent item is listed: a text by its body on one line, cut after 48 bytes (at a
// character boundary) with "…", or by `name` when the body is blank; anything else by `name`.
std::string ItemLabel(quicktransfer::ItemKind kind, std::string_view textBody,
                      std::string_view name);

// The bytes an outbound stage shows while data flows: written but unacknowledged bytes count
// too, up to 99 % of the total, so the figure moves with the writing.
std::int64_t OutboundShownBytes(std::int64_t accepted, std::int64_t sent, std::int64_t total,
                                bool transferring);

// The kit's status tones.
enum class Tone { kNeutral = 0, kAccent = 1, kMint = 2, kSuccess = 3, kWarning = 4, kDanger = 5 };

struct StagePill {
  std::string text;
  Tone tone = Tone::kNeutral;
  bool operator==(const StagePill&) const = default;
};

// Everything the common drawing takes besides the title, status and speed.
struct StageInput {
  std::vector<StageItemRow> rows;
  std::int64_t confirmed = 0;
  std::int64_t total = 0;
  std::optional<common::TimePoint> startedAt, completedAt;
  bool active = false;        // still running: Cancel is offered, 100 % is not shown
  bool transferring = false;  // data flows: an item may be active, speed and ETA show
  bool preparing = false;     // connecting or waiting: indeterminate bar, no percentage
  bool completed = false;
  bool failed = false;
  std::string receiveFolder;  // inbound only
  // Outbound: the retry under way while the connection is made again, 0 while none is.
  int attempt = 0;
  // Where the bytes continued after a broken connection; 0 when they started at the beginning.
  std::int64_t resumedAt = 0;
  // Outbound, once ended: the send was interrupted and can go on later from the kept bytes.
  bool resumable = false;
};

enum class HeroLook { kRunning, kCompleted, kFailed };

struct StageView {
  double fraction = 0;
  int percent = 0;  // what the percentage reads
  HeroLook look = HeroLook::kRunning;
  std::vector<StagePill> leftPills, rightPills;
  ItemSnapshots snapshots;
  bool showCancel = false;
  bool showOpenFolder = false;
  bool showDone = false;
  bool showResume = false;
};

// The percentage, pills, item states and buttons of a stage; `speedBps` in bytes per second.
// `inbound` offers the receive folder once completed. While a retry connects again, the item the
// transfer broke off in stays active at its share, and no speed or time left shows.
StageView ComputeStage(const StageInput& in, double speedBps, bool inbound);

// "Resumed at 42%" in `locale` once a transfer continued from kept bytes; none before, while a
// retry is still connecting, or without a total to measure against.
std::optional<StagePill> ResumePill(const StageInput& in, std::string_view locale);

struct TransferEntry;

// The stage of an inbound transfer as the model knows it: its items (a text listed by
// `textLabel`), where each was saved, its state's flags; `receiveFolder` for the Open button;
// `resumedAt` as the receiver's view of the session has it.
StageInput InboundStageInput(const TransferEntry& t, std::string_view textLabel,
                             std::string receiveFolder, std::int64_t resumedAt = 0);
// The catalogue key of an inbound stage's status, or empty when its failure text is shown
// instead (the transfer's reason; historyStateFailed when it has none).
std::string_view InboundStatusKey(const TransferEntry& t);

}  // namespace kestrava::appmodel
