// Receive session transitions with lazily evaluated deadlines.
#include "quicktransfer/receive/session.hpp"

#include <algorithm>

#include "kbp/catalogue.hpp"

namespace kestrava::quicktransfer {
namespace {

std::unexpected<common::Error> rpc(std::string_view code, std::string_view message) {
  return common::Fail(common::Error::RPC(std::string(code), std::string(message)));
}

std::unexpected<common::Error> denied() {
  return rpc(kbp::code::kPermissionDenied, kbp::msg::kTransferPermissionDenied);
}

}  // namespace

// Every state outside these three counts as ended, and no method here leads back from an ended
// state to an active one.
bool IsActiveSessionState(SessionState state) {
  return state == SessionState::kAwaitingOffer || state == SessionState::kAwaitingApproval ||
         state == SessionState::kApproved;
}

Session::Session(std::string sessionID, std::string senderName,
                 std::shared_ptr<const common::Clock> clock)
    : sessionID_(std::move(sessionID)),
      clock_(std::move(clock)),
      senderName_(std::move(senderName)) {
  const common::TimePoint now = clock_->Now();
  expiresAt_ = now + kSessionLifetime;
  // The approval window runs from the creation of the session, so a late offer does not extend it.
  approvalDeadline_ = now + kSessionApprovalWindow;
}

std::string Session::SenderName() const {
  std::lock_guard lock(mu_);
  return senderName_;
}

void Session::SetSenderName(std::string name) {
  std::lock_guard lock(mu_);
  senderName_ = std::move(name);
}

std::string Session::SenderCertSHA256() const {
  std::lock_guard lock(mu_);
  return senderCertSHA256_;
}

bool Session::AsksResume() const {
  std::lock_guard lock(mu_);
  return asksResume_;
}

void Session::SetAsksResume(bool on) {
  std::lock_guard lock(mu_);
  asksResume_ = on;
}

void Session::SetSenderCertSHA256(std::string fingerprint) {
  std::lock_guard lock(mu_);
  senderCertSHA256_ = std::move(fingerprint);
}

// The caller holds mu_. No timer runs: a deadline takes effect when a method next asks for the
// state, so the transitions call this before they decide. Reaching a deadline exactly already
// counts as expired. An approved session ignores the approval deadline and obeys only expiresAt_.
SessionState Session::stateLocked(common::TimePoint now) {
  if (IsActiveSessionState(state_)) {
    if (now >= expiresAt_) {
      state_ = SessionState::kExpired;
    } else if ((state_ == SessionState::kAwaitingOffer ||
                state_ == SessionState::kAwaitingApproval) &&
               now >= approvalDeadline_) {
      state_ = SessionState::kExpired;
    }
  }
  // Stamped once. For an expired session this is the moment the expiry was noticed, which can be
  // later than the deadline itself.
  if (!IsActiveSessionState(state_) && !terminalAt_) terminalAt_ = now;
  return state_;
}

bool Session::bindingMatchesLocked(std::string_view transferId,
                                   std::string_view manifestSha256) const {
  // Before an offer is stored there is no manifest, so nothing matches, not even empty arguments.
  return manifest_ && transferId == manifest_->TransferID && manifestSha256 == manifestDigest_;
}

// Not const, because reading the state can move the session to expired.
SessionState Session::State() {
  std::lock_guard lock(mu_);
  return stateLocked(clock_->Now());
}

bool Session::Terminal() { return !IsActiveSessionState(State()); }

// Expired and closed sessions can go at once. Completed, rejected and cancelled ones stay for
// kSessionReclaimDelay after terminalAt_, which leaves the sender time to ask for the outcome
// through Authorize.
bool Session::Reclaimable() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  const SessionState s = stateLocked(now);
  if (s == SessionState::kExpired || s == SessionState::kClosed) return true;
  if (!IsActiveSessionState(s) && terminalAt_) return now - *terminalAt_ >= kSessionReclaimDelay;
  return false;
}

std::string Session::ManifestDigest() {
  std::lock_guard lock(mu_);
  return manifestDigest_;
}

common::Result<std::string> Session::Offer(const Manifest& manifest) {
  std::lock_guard lock(mu_);
  if (!IsActiveSessionState(stateLocked(clock_->Now()))) return denied();
  auto digest = manifest.Digest();
  if (!digest) return rpc(kbp::code::kInvalidEnvelope, kbp::msg::kInvalidManifest);
  // A stored digest means an offer was already accepted. Repeating the same manifest returns that
  // digest and leaves the state alone, even after approval; a different manifest is refused and
  // the first one stays.
  if (!manifestDigest_.empty()) {
    if (*digest == manifestDigest_) return manifestDigest_;
    return rpc(kbp::code::kTransferMetadataMismatch, kbp::msg::kOfferChanged);
  }
  manifest_ = manifest;
  manifestDigest_ = *digest;
  state_ = SessionState::kAwaitingApproval;
  return manifestDigest_;
}

// The digest ties the approval to the exact manifest that was offered. A second call is denied,
// since the state has already left kAwaitingApproval.
common::Status Session::Approve(std::string_view digest) {
  std::lock_guard lock(mu_);
  if (stateLocked(clock_->Now()) != SessionState::kAwaitingApproval || digest != manifestDigest_) {
    return denied();
  }
  state_ = SessionState::kApproved;
  return common::Ok();
}

common::Status Session::Reject() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  if (!IsActiveSessionState(stateLocked(now))) return denied();
  state_ = SessionState::kRejected;
  // Set here because stateLocked ran before the change and would stamp the end only at the next
  // query.
  terminalAt_ = now;
  return common::Ok();
}

void Session::Cancel() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  // A session that has already ended keeps its outcome, so a late cancel cannot overwrite
  // kCompleted or kRejected.
  if (!IsActiveSessionState(stateLocked(now))) return;
  state_ = SessionState::kCancelled;
  terminalAt_ = now;
}

void Session::Close() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  if (!IsActiveSessionState(stateLocked(now))) return;
  state_ = SessionState::kClosed;
  terminalAt_ = now;
}

// Decides whether a message type is allowed in the current state without making the transition
// itself; its only side effect is a due expiry. Types not named here are denied.
common::Status Session::Authorize(std::string_view type, std::string_view transferId,
                                  std::string_view manifestSha256) {
  std::lock_guard lock(mu_);
  const SessionState s = stateLocked(clock_->Now());
  const bool bound = bindingMatchesLocked(transferId, manifestSha256);
  // A sender may learn the outcome after the session ended, until it is reclaimed.
  if (type == kbp::type::kTransferStatus && bound) return common::Ok();
  if (!IsActiveSessionState(s)) return denied();
  // An offer needs no binding, because the first one arrives before any manifest is stored. Offer
  // itself compares later ones.
  if (type == kbp::type::kFileOffer) return common::Ok();
  if (type == kbp::type::kTransferStart || type == kbp::type::kTransferCancel ||
      type == kbp::type::kTransferStatus) {
    // Cancel needs only the binding and works before approval, while start also needs kApproved. A
    // status request that gets this far is unbound and is denied.
    if (!bound) return denied();
    if (type == kbp::type::kTransferStart && s != SessionState::kApproved) return denied();
    return common::Ok();
  }
  return denied();
}

common::Status Session::RequireData(std::string_view transferId, std::string_view manifestSha256) {
  std::lock_guard lock(mu_);
  if (stateLocked(clock_->Now()) != SessionState::kApproved ||
      !bindingMatchesLocked(transferId, manifestSha256)) {
    return denied();
  }
  return common::Ok();
}

common::Status Session::ExtendForData() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  if (stateLocked(now) != SessionState::kApproved) return denied();
  // The maximum means the expiry never moves earlier. With a grace of 2 minutes, a session with 5
  // left keeps its 5, and one with 1 left gets 2 from now.
  expiresAt_ = std::max(expiresAt_, now + kSessionDataGrace);
  return common::Ok();
}

// Ends the session either way. A size or hash that differs from the manifest closes it, which
// makes it reclaimable at once; a match completes it, and it stays for the reclaim delay. A second
// call is denied because the state is no longer kApproved.
common::Status Session::Committed(std::int64_t sizeBytes, std::string_view sha256) {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  if (stateLocked(now) != SessionState::kApproved || !manifest_) return denied();
  if (sizeBytes != manifest_->SizeBytes || sha256 != manifest_->SHA256) {
    state_ = SessionState::kClosed;
    terminalAt_ = now;
    return rpc(kbp::code::kTransferMetadataMismatch, kbp::msg::kContentMismatch);
  }
  state_ = SessionState::kCompleted;
  terminalAt_ = now;
  return common::Ok();
}

}  // namespace kestrava::quicktransfer
