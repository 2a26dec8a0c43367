// Admission limits, invitations and session creation.
#include "quicktransfer/receive/authority.hpp"

#include "common/random.hpp"
#include "common/strings.hpp"
#include "common/utf8.hpp"
#include "kbp/catalogue.hpp"
#include "quicktransfer/wire/hash_ascii_hex.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

std::unexpected<common::Error> rpc(std::string_view code, std::string_view message) {
  return common::Fail(common::Error::RPC(std::string(code), std::string(message)));
}

}  // namespace

// Stops at the first later time, so it relies on ascending order. With a cutoff of 40, the list
// 30, 40, 41 keeps only 41.
void filterAfter(std::deque<common::TimePoint>& times, common::TimePoint cutoff) {
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
}

bool validTransferOnlySenderName(std::string_view name) {
  if (common::TrimSpace(name).empty() || name.size() > kMaxSenderNameBytes ||
      !common::ValidUTF8(name)) {
    return false;
  }
  // Refuses the control characters below 0x20 and from 0x7F to 0x9F, line breaks and tabs among
  // them. The UTF-8 check above comes first so that only well-formed text is decoded here.
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t len = 0;
    const char32_t c = common::DecodeRune(name, pos, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    pos += len;
  }
  return true;
}

Authority::Authority(std::shared_ptr<const common::Clock> clock) : clock_(std::move(clock)) {}

// The caller holds `mu_`. An invitation that expires exactly at `now` is already gone.
void Authority::pruneLocked(common::TimePoint now) {
  std::erase_if(invitations_, [now](const auto& kv) { return kv.second <= now; });
  // Lock order: authority, then session.
  std::erase_if(sessions_, [](const std::shared_ptr<Session>& s) { return s->Terminal(); });
}

// The caller holds `mu_` and has pruned. The session is shared between `sessions_`, where it
// counts against the limits until it is terminal, and the caller.
common::Result<std::shared_ptr<Session>> Authority::newSessionLocked(std::string senderName) {
  auto id = common::NewUUIDv4();
  if (!id) return rpc(kbp::code::kInternalError, kbp::msg::kRandomFailure);
  auto session = std::make_shared<Session>(std::move(*id), std::move(senderName), clock_);
  sessions_.push_back(session);
  return session;
}

common::Result<std::shared_ptr<Session>> Authority::OpenTransferOnly(std::string_view source,
                                                                     std::string_view senderName) {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  pruneLocked(now);
  if (!validTransferOnlySenderName(senderName)) {
    return rpc(kbp::code::kInvalidEnvelope, kbp::msg::kInvalidSenderName);
  }
  const common::TimePoint cutoff = now - kAdmissionWindow;
  filterAfter(recentRequests_, cutoff);
  // A source with no recent request loses its entry, which frees its place among the tracked
  // sources.
  for (auto it = sources_.begin(); it != sources_.end();) {
    filterAfter(it->second, cutoff);
    it = it->second.empty() ? sources_.erase(it) : std::next(it);
  }
  auto src = sources_.find(source);
  // Counts are compared before the new request is added: with four requests from one source still
  // in the window, its fifth is refused.
  const bool limited = recentRequests_.size() >= kMaxAdmissionsPerWindow ||
                       (src != sources_.end() && src->second.size() >= kMaxAdmissionsPerSource) ||
                       (src == sources_.end() && sources_.size() >= kMaxTrackedSources) ||
                       sessions_.size() >= kMaxAuthoritySessions;
  if (limited) return rpc(kbp::code::kRateLimited, kbp::msg::kRequestLimit);

  auto session = newSessionLocked(std::string(senderName));
  if (!session) return session;
  // Recorded only once the session exists, so a refused or failed request uses up none of the
  // allowance. Appending `now` under the lock keeps both lists in the order filterAfter needs.
  recentRequests_.push_back(now);
  if (src == sources_.end()) src = sources_.emplace(std::string(source), std::deque<common::TimePoint>{}).first;
  src->second.push_back(now);
  return session;
}

common::Result<std::string> Authority::IssueInvitation() {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  pruneLocked(now);
  // A sum of 7 still passes and becomes 8 with the new invitation; at 8 the next one is refused.
  if (invitations_.size() + sessions_.size() > kMaxInvitationsAndSessions) {
    return rpc(kbp::code::kRateLimited, kbp::msg::kTooManySessions);
  }
  auto token = common::RandomHex(32);
  if (!token) return common::Fail(token.error());
  // The token itself leaves only through the return value, so it cannot be looked up again later.
  invitations_[hashASCIIHex(*token)] = now + kInvitationLifetime;
  return token;
}

common::Result<std::shared_ptr<Session>> Authority::Redeem(std::string_view token) {
  std::lock_guard lock(mu_);
  const common::TimePoint now = clock_->Now();
  pruneLocked(now);
  bool valid = false;
  if (IsSHA256Hex(token)) {
    // Looked up and consumed in one step, valid or not: a token works at most once.
    auto it = invitations_.find(hashASCIIHex(token));
    if (it != invitations_.end()) {
      valid = it->second > now;
      invitations_.erase(it);
    }
  }
  // Malformed, unknown, used and expired tokens all get this one answer, so the sender cannot tell
  // them apart.
  if (!valid) return rpc(kbp::code::kUnauthorized, kbp::msg::kInvitationInvalid);
  return newSessionLocked(std::string(kGuestSenderName));
}

}  // namespace kestrava::quicktransfer
