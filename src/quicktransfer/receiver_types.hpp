// What the receiver hands to the user interface: offers waiting for a decision, their name
// conflicts, received texts and snapshots of running or completed receives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer {

// How an approved offer treats names that already exist in the receive folder. kCancel is only
// an input of Approve, meaning decline.
enum class ConflictDecision : std::uint8_t { kKeepBoth, kReplace, kCancel };

// "KEEP_BOTH", "REPLACE", "CANCEL".
std::string_view ConflictDecisionText(ConflictDecision decision);
// The decision a text names; nothing for any other text.
std::optional<ConflictDecision> ConflictDecisionFromText(std::string_view text);

// An item of an offer whose name is taken in the receive folder (or repeats within the offer).
struct ConflictItem {
  std::string ItemID;
  std::string Name;
  bool IsDirectory = false;
  std::int64_t SizeBytes = 0;  // size of what is already in the folder
  bool CanSafelyReplace = false;

  bool operator==(const ConflictItem&) const = default;
};

// An offer awaiting the user.
struct PendingOffer {
  std::string SessionID;
  std::string SenderName;
  std::string SenderCertSHA256;  // empty when the sender proof did not verify
  quicktransfer::Manifest Manifest;
  std::string ManifestSHA256;
  std::vector<ConflictItem> Conflicts;
  bool CanReplaceAll = true;
  common::TimePoint ReceivedAt;
  // Bytes this receiver kept from an earlier, broken attempt at the same transfer: the offer
  // continues from there. 0 for a fresh offer.
  std::int64_t ResumeOffset = 0;
};

struct ReceivedText {
  std::string ID;  // the text item's transfer id
  std::string SenderName;
  std::string Text;
  common::TimePoint ReceivedAt;
};

// A snapshot of one receive for display.
struct ReceiveSessionView {
  std::string SessionID;
  std::string HistoryID;
  std::string SenderName;  // trimmed
  quicktransfer::Manifest Manifest;
  HistoryState State = HistoryState::kRunning;
  std::int64_t ConfirmedBytes = 0;
  std::int64_t TotalBytes = 0;
  // No speed: one computation of speed and time left serves every front end (its model), from
  // the progress events.
  common::TimePoint StartedAt;
  std::optional<common::TimePoint> CompletedAt;
  std::map<std::string, std::filesystem::path> SavedPaths;  // by item transfer id
  std::filesystem::path ReceiveDir;
  std::string ErrorMessage;
  std::int64_t ResumedAt = 0;  // where a resumed transfer continued; 0 for one from the start
};

}  // namespace kestrava::quicktransfer
