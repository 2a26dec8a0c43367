// What a receiver keeps of a transfer whose connection broke: the staged bytes up to a verified
// offset, bound to the manifest's digest and (when the sender proved it) to its certificate, so
// that the same sender can continue from there. The rules of keeping and dropping are pure
// functions here; the folder itself stays a staging folder, held by its lock while kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "sysplatform/fsatomic/folder_lock.hpp"

namespace kestrava::quicktransfer {

// Kept staging goes this long after the break.
inline constexpr std::chrono::hours kKeptStagingLifetime{24};
// A transfer approved before and broken off less than this ago resumes without asking again.
inline constexpr std::chrono::minutes kResumeApprovalWindow{10};
// All kept staging together stays within the smaller of these, and within this many transfers.
inline constexpr std::int64_t kKeptStagingCapBytes = std::int64_t{64} << 30;
inline constexpr int kKeptStagingVolumeShare = 4;  // a quarter of the receive volume
inline constexpr std::size_t kMaxKeptStaging = 8;
inline constexpr std::string_view kKeptIndexName = "resume.json";
inline constexpr std::string_view kResumableMessage =
    "Connection closed before completion. The sender can resume this transfer.";

// The index written beside the staged bytes.
struct KeptIndex {
  std::string manifestSha256;
  std::string transferId;
  std::string certSha256;  // empty: an anonymous sender, which can resume but is always asked
  std::string historyId;
  std::string receiveDir;  // UTF-8
  std::int64_t totalBytes = 0;
  std::int64_t offset = 0;   // bytes staged, on disk, and covered by prefixSha256
  std::string prefixSha256;  // of the content [0, offset)
  ConflictDecision decision = ConflictDecision::kKeepBoth;
  std::int64_t approvedAtMilli = 0;  // 0: never approved
  std::int64_t keptAtMilli = 0;      // when the index was written
  std::int64_t brokeAtMilli = 0;     // 0 while the stream was running

  // When the transfer broke: its own time, or, for a receiver that was killed while streaming,
  // the last time the index was written.
  std::int64_t BrokeAt() const { return brokeAtMilli > 0 ? brokeAtMilli : keptAtMilli; }
  bool operator==(const KeptIndex&) const = default;
};

std::string EncodeKeptIndex(const KeptIndex& index);
// Unknown keys are ignored; a missing or mistyped field, or values that cannot hold (an offset
// outside (0, total), a digest that is not 64 hex digits), make the index invalid.
common::Result<KeptIndex> DecodeKeptIndex(std::string_view json);
// Written whole or not at all (a temporary file renamed over the old one), readable by the owner
// only. Not flushed to the disk: a check of the kept bytes catches what a power loss spoils.
common::Status WriteKeptIndex(const std::filesystem::path& stagingDir, const KeptIndex& index);

// One kept staging folder, held by its lock for as long as this object lives.
struct KeptStaging {
  std::filesystem::path dir;
  KeptIndex index;
  sysplatform::fsatomic::FolderLock lock;
};

// Removes a kept folder with everything in it, under its lock.
void DropKeptStaging(KeptStaging& kept);

// Why a channel that ended may keep what it staged.
struct KeepFacts {
  bool asksResume = false;      // the sender's hello said it resumes, and this receiver does
  bool connectionLost = false;  // the connection or the receiver went, or the sender fell quiet
  bool cancelled = false;       // the sender or the user cancelled, or the offer was declined
  bool folderChanged = false;   // the receive folder is no longer the one staged for
  std::int64_t offset = 0;
  std::int64_t total = 0;
};
enum class KeepVerdict { kKeep, kNoResume, kNothingStaged, kNotABreak, kFolderChanged };
// Every failure of the transfer itself (protocol, storage, verification) drops; only a break
// with something staged and something left keeps.
KeepVerdict DecideKeep(const KeepFacts& facts);
std::string_view KeepVerdictText(KeepVerdict verdict);

// Whether `kept` is past its lifetime at `nowMilli`.
bool KeptExpired(const KeptIndex& kept, std::int64_t nowMilli);

// The cap on all kept staging: the smaller of kKeptStagingCapBytes and a quarter of the volume
// (`volumeBytes` 0: unknown, the fixed cap alone).
std::int64_t KeptStagingCap(std::int64_t volumeBytes);
// Which kept entries (by position in `kept`) go so that one more of `incomingBytes` fits both
// caps, oldest break first. Nothing when it fits; every entry and the newcomer itself (position
// kept.size()) when the newcomer alone exceeds the byte cap.
std::vector<std::size_t> EvictForKeep(const std::vector<const KeptIndex*>& kept,
                                      std::int64_t incomingBytes, std::int64_t capBytes);

// A resumed offer skips the user's decision when the same sender (a proven, equal certificate)
// had it approved and broke off within kResumeApprovalWindow.
bool ApprovesAgain(const KeptIndex& kept, std::string_view sessionCert, std::int64_t nowMilli);
// Whether a sender may take over kept staging: it asks to resume and, when the staging is bound
// to a certificate, proved the same one.
bool MayResume(const KeptIndex& kept, bool asksResume, std::string_view sessionCert);

// The offset a grant carries: the kept offset only for a sender that asked to resume and staging
// whose bytes checked out; 0 for everyone else.
enum class KeptCheck { kNone, kChecking, kGood, kBad };
std::int64_t GrantedOffset(bool asksResume, KeptCheck check, std::int64_t keptOffset);

// At a receiver's start or a new receive folder: every staging folder that no live receiver holds
// and whose index is valid, unexpired and made for `receiveDir` is kept (its lock held); every
// other one is removed, as a crash's leftover.
std::vector<KeptStaging> SweepStaging(const std::filesystem::path& receiveDir,
                                      std::int64_t nowMilli);

}  // namespace kestrava::quicktransfer
