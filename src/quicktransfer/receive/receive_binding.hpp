// The receiver's record of one offered session: what was offered, the user's decision, the file
// token, progress and where the items went. Shared by the control and the data channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "quicktransfer/receive/kept_check.hpp"
#include "quicktransfer/receive/kept_staging.hpp"
#include "quicktransfer/receive/session.hpp"
#include "quicktransfer/receiver_types.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer {

// A binding's life, in this order; it only moves forward, except that a decision refused by its
// final look at the folder returns kDeciding to kWaiting.
enum class BindingStage : std::uint8_t {
  kWaiting,    // offered, waiting for the user
  kDeciding,   // a front end's decision was taken from memory and waits for its disk work: the
               // offer is not listed, and a second decision is refused, until that work is done
  kApproved,   // approved; a file token may be out
  kStreaming,  // the data channel claimed its token: no second one is handed out
  kCompleted,  // committed and reported; the connection may still be open
  kEnded,      // revoked: final record written, outcome reported, token and channel gone
};

// A resumed offer's kept staging while its bytes are checked on the receiver's checker thread,
// and the outcome. The kept folder belongs here until the data channel adopts it or it is
// dropped; whoever finishes last (the check or the one who gave up waiting for it) drops it.
struct resumeCheck {
  explicit resumeCheck(KeptStaging k) : kept(std::move(k)) {}

  std::mutex mu;  // guards every field below but `stop`
  std::condition_variable done;
  KeptCheck state = KeptCheck::kChecking;
  std::optional<KeptStaging> kept;
  std::optional<ResumePoint> point;
  bool abandoned = false;
  std::atomic<bool> stop{false};
};

struct receiveBinding {
  receiveBinding(std::shared_ptr<Session> s, Manifest m, std::string d, std::string h,
                 common::TimePoint at, std::shared_ptr<resumeCheck> r = nullptr)
      : session(std::move(s)),
        manifest(std::move(m)),
        digest(std::move(d)),
        historyID(std::move(h)),
        receivedAt(at),
        resume(std::move(r)) {}

  // Set at creation and never changed, so they may be read without `mu`.
  const std::shared_ptr<Session> session;
  const Manifest manifest;
  const std::string digest;
  const std::string historyID;
  const common::TimePoint receivedAt;
  // Set when the offer continues a transfer whose staging this receiver kept.
  const std::shared_ptr<resumeCheck> resume;

  std::mutex mu;  // guards every field below
  BindingStage stage = BindingStage::kWaiting;
  std::optional<common::TimePoint> approvedAt;
  common::TimePoint lastUINotify;
  std::filesystem::path receiveDir;
  ConflictDecision decision = ConflictDecision::kKeepBoth;
  std::string tokenHash;
  common::TimePoint tokenExpires;
  std::int64_t acceptedOff = 0;
  std::int64_t grantedOff = 0;  // where the data channel starts: 0 unless resumed
  // Set when the data channel kept its staging at a break: the transfer can be resumed until
  // then (Unix milliseconds).
  std::int64_t resumableUntil = 0;
  std::map<std::string, std::filesystem::path> savedPaths;
  std::function<void()> cancelData;
  // The offer as the user sees it, conflicts inspected when it arrived or the folder changed.
  std::optional<PendingOffer> offer;
  common::TimePoint lastProgressEvent;

  std::int64_t currentOffset() {
    std::lock_guard lock(mu);
    return acceptedOff;
  }
  BindingStage currentStage() {
    std::lock_guard lock(mu);
    return stage;
  }
  // Whether a file token can no longer be handed out or redeemed: the data channel claimed one,
  // or the binding ended.
  static bool Claimed(BindingStage s) { return s >= BindingStage::kStreaming; }
};

}  // namespace kestrava::quicktransfer
