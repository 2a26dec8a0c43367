// Admission of senders: who may open a receive session, by rate-limited discovery hellos or by
// single-use invitations from connection codes.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/receive/session.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::chrono::seconds kAdmissionWindow{60};
inline constexpr std::size_t kMaxAdmissionsPerWindow = 12;
inline constexpr std::size_t kMaxAdmissionsPerSource = 4;
inline constexpr std::size_t kMaxTrackedSources = 64;
inline constexpr std::size_t kMaxAuthoritySessions = 8;
inline constexpr std::chrono::seconds kInvitationLifetime{120};
// Outstanding invitations plus active sessions allowed before issuing one more.
inline constexpr std::size_t kMaxInvitationsAndSessions = 7;
inline constexpr std::size_t kMaxSenderNameBytes = 128;
// The name a guest session carries until its hello names the sender.
inline constexpr std::string_view kGuestSenderName = "Nearby device";

class Authority {
 public:
  explicit Authority(std::shared_ptr<const common::Clock> clock = common::RealClock());
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // A "transfer-only-v1" hello from `source` (an address without port).
  common::Result<std::shared_ptr<Session>> OpenTransferOnly(std::string_view source,
                                                            std::string_view senderName);
  // A new single-use token (64 lower-case hex digits) valid for 120 s; only its hash is kept.
  common::Result<std::string> IssueInvitation();
  // A "guest-v1" hello with its invitation token.
  common::Result<std::shared_ptr<Session>> Redeem(std::string_view token);

  const std::shared_ptr<const common::Clock>& Clock() const { return clock_; }

 private:
  void pruneLocked(common::TimePoint now);
  common::Result<std::shared_ptr<Session>> newSessionLocked(std::string senderName);

  const std::shared_ptr<const common::Clock> clock_;
  std::mutex mu_;
  std::map<std::string, common::TimePoint> invitations_;  // hashASCIIHex(token) -> expiry
  std::vector<std::shared_ptr<Session>> sessions_;       // still active at the last pruning
  std::deque<common::TimePoint> recentRequests_;
  std::map<std::string, std::deque<common::TimePoint>, std::less<>> sources_;
};

// Drops from the front of an ascending list every time not strictly later than `cutoff`.
void filterAfter(std::deque<common::TimePoint>& times, common::TimePoint cutoff);

// The rule for the name in a "transfer-only-v1" hello (the name is then kept as given).
bool validTransferOnlySenderName(std::string_view name);

}  // namespace kestrava::quicktransfer
