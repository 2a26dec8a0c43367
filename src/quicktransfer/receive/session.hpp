// The receiver's state machine for one inbound offer: its states, deadlines and the checks that
// every control request and data frame of that sender must pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "quicktransfer/wire/manifest.hpp"
#include "quicktransfer/wire/session_state.hpp"

namespace kestrava::quicktransfer {

// Deadlines, counted from the admitted hello unless stated.
inline constexpr std::chrono::seconds kSessionLifetime{600};
inline constexpr std::chrono::seconds kSessionApprovalWindow{120};
// An approved transfer whose data keeps arriving stays alive this long after the last frame.
inline constexpr std::chrono::seconds kSessionDataGrace{120};
inline constexpr std::chrono::seconds kSessionReclaimDelay{30};

bool IsActiveSessionState(SessionState state);

class Session {
 public:
  Session(std::string sessionID, std::string senderName,
          std::shared_ptr<const common::Clock> clock);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& SessionID() const { return sessionID_; }
  std::string SenderName() const;
  void SetSenderName(std::string name);
  // The sender's certificate fingerprint when its sender proof verified, else empty.
  std::string SenderCertSHA256() const;
  void SetSenderCertSHA256(std::string fingerprint);
  // Whether the sender asked to resume and this receiver keeps and resumes: set once by the
  // hello, before the session id is known to anyone.
  bool AsksResume() const;
  void SetAsksResume(bool on);

  SessionState State();
  bool Terminal();
  // Whether the receiver may forget the session now.
  bool Reclaimable();
  // The stored manifest digest, empty before the first offer.
  std::string ManifestDigest();

  // Binds the offered manifest; returns its digest. Repeating the same offer is harmless.
  common::Result<std::string> Offer(const Manifest& manifest);
  common::Status Approve(std::string_view digest);
  common::Status Reject();
  void Cancel();
  void Close();
  // Whether a control request of `type` quoting this binding may proceed now.
  common::Status Authorize(std::string_view type, std::string_view transferId,
                           std::string_view manifestSha256);
  // Whether data for this binding may flow now.
  common::Status RequireData(std::string_view transferId, std::string_view manifestSha256);
  // Called for every accepted data frame: while data keeps arriving the transfer may outlive the
  // 600 s from the hello, as long as no gap reaches kSessionDataGrace. Denied unless approved.
  common::Status ExtendForData();
  // The final check of a saved transfer against the offer.
  common::Status Committed(std::int64_t sizeBytes, std::string_view sha256);

 private:
  SessionState stateLocked(common::TimePoint now);
  bool bindingMatchesLocked(std::string_view transferId, std::string_view manifestSha256) const;

  const std::string sessionID_;
  const std::shared_ptr<const common::Clock> clock_;

  mutable std::mutex mu_;
  std::string senderName_;
  std::string senderCertSHA256_;
  bool asksResume_ = false;
  SessionState state_ = SessionState::kAwaitingOffer;
  common::TimePoint expiresAt_;
  common::TimePoint approvalDeadline_;
  std::optional<common::TimePoint> terminalAt_;
  std::optional<Manifest> manifest_;
  std::string manifestDigest_;
};

}  // namespace kestrava::quicktransfer
