// The arithmetic of a transfer stage: item progress, clock durations, labels and pills.
#include "appmodel/transfer_stage.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "appmodel/app_model.hpp"
#include "appmodel/transfer_rate.hpp"
#include "common/format_bytes.hpp"
#include "common/strings.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/history/history_record.hpp"

namespace kestrava::appmodel {

// Turns byte counts and state flags into the figures, pills and buttons of a transfer stage. For
// an inbound transfer, InboundStageInput flattens the model's entry into a StageInput, and
// ComputeStage derives the view from that, calling computeItemSnapshots for the rows and
// TimeLeftAt for the ETA. ResumePill reads the same input but is a separate call, as its text
// needs a locale. Nothing here keeps state between calls, so a view depends only on the values
// passed in.
int RoundPercent(double fraction) { return static_cast<int>(std::round(100.0 * fraction)); }

int OffsetPercent(std::int64_t offset, std::int64_t total) {
  if (total <= 0) return 0;
  const std::int64_t at = std::clamp<std::int64_t>(offset, 0, total);
  const int p = RoundPercent(static_cast<double>(at) / static_cast<double>(total));
  // 999 of 1000 bytes is 99.9 %, which rounds to 100, so it is held at 99 until the offset reaches
  // the total.
  return at < total ? std::min(p, 99) : p;
}

std::string PercentText(int percent) { return fmt::format("{}%", percent); }

ItemSnapshots computeItemSnapshots(const std::vector<StageItemRow>& rows, std::int64_t confirmed,
                                   bool completed, bool transferring) {
  ItemSnapshots out;
  if (rows.empty()) return out;
  const int n = static_cast<int>(rows.size());
  if (completed) {
    out.items.assign(rows.size(), ItemProgressSnapshot{ItemTransferState::kDone, 1, 100});
    out.ordinal = out.done = n;
    return out;
  }
  out.items.reserve(rows.size());
  // The rows are laid end to end over one byte range, so their order must be the order of sending.
  // With sizes 100 and 200 and 150 bytes confirmed, the first row is done and the second, from 100
  // to 300, is active at 50 / 200 = 25 %, which makes the ordinal 2.
  std::int64_t start = 0;
  int activeIndex = -1;
  for (int i = 0; i < n; ++i) {
    const std::int64_t size = rows[i].SizeBytes;
    const std::int64_t end = start + size;
    ItemProgressSnapshot s;
    // An empty item ends where it starts, so without the second condition a leading one would
    // count as done before a single byte was confirmed.
    if (confirmed >= end && (size > 0 || confirmed > 0)) {
      s = {ItemTransferState::kDone, 1, 100};
      ++out.done;
    } else if (transferring && activeIndex < 0 && confirmed >= start) {
      double f = size > 0 ? static_cast<double>(confirmed - start) / static_cast<double>(size) : 0;
      // The cap keeps a nearly finished item from rounding up to 100 % while it is still active.
      f = std::clamp(f, 0.0, 0.99);
      s = {ItemTransferState::kActive, f, RoundPercent(f)};
      activeIndex = i;
    }
    out.items.push_back(s);
    start = end;
  }
  if (activeIndex >= 0) {
    out.ordinal = activeIndex + 1;
  } else {
    // With no active item the ordinal points at the one after those done, and stays at n once all
    // are done.
    out.ordinal = out.done < n ? out.done + 1 : n;
  }
  return out;
}

std::string formatClockDuration(double seconds) {
  // The negated comparison also catches NaN, which fails every ordering test; converting NaN or
  // infinity to an integer would be undefined.
  if (!(seconds >= 0) || std::isinf(seconds)) seconds = 0;
  // Rounding up comes before the split into fields, so 59.2 seconds carries over to "01:00"
  // instead of showing "00:60".
  const auto s = static_cast<std::int64_t>(std::ceil(seconds));
  const std::int64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  if (h > 0) return fmt::format("{:02d}:{:02d}:{:02d}", h, m, r);
  return fmt::format("{:02d}:{:02d}", m, r);
}

std::string ItemLabel(qt::ItemKind kind, std::string_view textBody, std::string_view name) {
  if (kind != qt::ItemKind::kText) return std::string(name);
  std::string label(textBody);
  // Line breaks are replaced one byte for one, so "\r\n" leaves two spaces and the length stays
  // the same for the cut below.
  std::replace(label.begin(), label.end(), '\n', ' ');
  std::replace(label.begin(), label.end(), '\r', ' ');
  if (label.size() > kTextLabelBytes) {
    // Cut where a character starts, so that a multi-byte character is never split in half.
    std::size_t cut = kTextLabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    // The ellipsis comes on top of the cut, so a shortened label can be longer than
    // kTextLabelBytes.
    label = label.substr(0, cut) + "\u2026";
  }
  if (common::TrimSpace(label).empty()) return std::string(name);
  return label;
}

std::int64_t OutboundShownBytes(std::int64_t accepted, std::int64_t sent, std::int64_t total,
                                bool transferring) {
  if (!transferring || accepted >= sent) return accepted;
  // With a total of 1000 and 200 accepted, 500 sent shows as 500, but 1000 sent shows as 990,
  // since the last percent waits for acknowledgement. Without a total there is nothing to cap
  // against and the sent count is used.
  const std::int64_t cap = total * 99 / 100;
  return (cap >= sent || total <= 0) ? sent : cap;
}

StageView ComputeStage(const StageInput& in, double speedBps, bool inbound) {
  StageView v;
  if (in.completed) {
    v.fraction = 1;
  } else if (in.total >= 1) {
    // The check for a total of at least 1 keeps this from dividing by zero; without a total the
    // fraction stays 0 until completion.
    v.fraction = std::clamp(static_cast<double>(in.confirmed) / static_cast<double>(in.total), 0.0,
                            1.0);
  }
  v.percent = RoundPercent(v.fraction);
  // Only the number is held back; the fraction behind it keeps its exact value.
  if (in.active && !in.completed && v.percent == 100 && in.total >= 1) v.percent = 99;
  v.look = in.completed ? HeroLook::kCompleted : in.failed ? HeroLook::kFailed : HeroLook::kRunning;
  // While a retry makes the connection again, the item it broke off in keeps its share.
  v.snapshots = computeItemSnapshots(in.rows, in.confirmed, in.completed, in.transferring || in.attempt > 0);

  v.leftPills.push_back(
      {fmt::format("{} / {}", common::FormatBytes(in.confirmed), common::FormatBytes(in.total))});
  if (!in.rows.empty()) {
    const int n = static_cast<int>(in.rows.size());
    v.leftPills.push_back({fmt::format("{} / {}", in.completed ? n : v.snapshots.ordinal, n)});
  }
  if (speedBps > 0 && (in.transferring || in.completed)) {
    v.rightPills.push_back({common::FormatBytes(static_cast<std::int64_t>(speedBps)) + "/s",
                            in.completed ? Tone::kMint : Tone::kAccent});
  }
  // At 1024 bytes per second or less no ETA is shown, though the speed pill above still is.
  if (in.transferring && speedBps > 1024 && in.confirmed < in.total) {
    v.rightPills.push_back(
        {"ETA " + formatClockDuration(static_cast<double>(
                      TimeLeftAt(in.total - in.confirmed, speedBps).value_or(std::chrono::seconds{0}).count()))});
  } else if (in.completed && in.startedAt && in.completedAt) {
    const double elapsed =
        std::chrono::duration<double>(*in.completedAt - *in.startedAt).count();
    // A transfer over in 0.3 seconds reads "00:01", never "00:00".
    v.rightPills.push_back({formatClockDuration(std::max(1.0, elapsed))});
  }

  v.showCancel = in.active;
  v.showOpenFolder = !in.active && inbound && in.completed && !in.receiveFolder.empty();
  v.showDone = !in.active;
  v.showResume = !in.active && !inbound && in.resumable;
  return v;
}

std::optional<StagePill> ResumePill(const StageInput& in, std::string_view locale) {
  if (in.resumedAt <= 0 || in.total <= 0 || in.attempt > 0) return std::nullopt;
  const std::string percent = PercentText(OffsetPercent(in.resumedAt, in.total));
  return StagePill{locales::FormatMessage(locale, "stageResumedAt",
                                          {{"percent", std::string_view(percent)}}),
                   Tone::kMint};
}

// The start and end times, attempt and resumable keep their defaults here, so ComputeStage shows
// no duration for this input unless the caller sets both times.
StageInput InboundStageInput(const TransferEntry& t, std::string_view textLabel,
                             std::string receiveFolder, std::int64_t resumedAt) {
  StageInput in;
  for (const qt::Manifest& item : qt::ItemsOf(t.manifest)) {
    StageItemRow row{item.TransferID, item.Kind, item.Name, item.SizeBytes, ""};
    if (item.Kind == qt::ItemKind::kText) row.Name = std::string(textLabel);
    if (auto it = t.savedPaths.find(item.TransferID); it != t.savedPaths.end()) {
      row.SavedPath = it->second.string();
    }
    in.rows.push_back(std::move(row));
  }
  in.active = in.transferring = qt::Active(t.state);
  in.completed = t.state == qt::HistoryState::kCompleted;
  // Counts as preparing only until the first byte is confirmed; a transfer with a total of 0 never
  // does.
  in.preparing = in.active && t.confirmedBytes == 0 && t.totalBytes > 0;
  // Every state that is neither active nor completed ends up here, an inactive interrupted one
  // included.
  in.failed = !in.active && !in.completed;
  in.confirmed = t.confirmedBytes;
  in.total = t.totalBytes;
  in.receiveFolder = std::move(receiveFolder);
  in.resumedAt = resumedAt;
  return in;
}

std::string_view InboundStatusKey(const TransferEntry& t) {
  if (t.state == qt::HistoryState::kCompleted) return "historyStateCompleted";
  if (t.state == qt::HistoryState::kInterrupted) return "historyStateInterrupted";
  if (qt::Active(t.state)) return "historyStateRunning";
  return t.reason.empty() ? "historyStateFailed" : "";
}

}  // namespace kestrava::appmodel
