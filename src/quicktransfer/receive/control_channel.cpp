// The "/ws" control channel: reading envelopes, dispatching them in a fixed order of checks, and
// the handlers of hello, offer, status, start and cancel.
#include "quicktransfer/receive/control_channel.hpp"

#include <boost/json.hpp>

#include "common/json_fields.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "common/utf8.hpp"
#include "kbp/catalogue.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/receive/receive_binding.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/wire/hash_ascii_hex.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {

namespace json = boost::json;

namespace {

using hs = HistoryState;

// Not a limit on idleness: when it runs out with a session open, Run simply reads again.
constexpr std::chrono::seconds kIdlePoll{30};
constexpr std::chrono::seconds kCloseWait{2};
constexpr std::chrono::seconds kResponseWait{10};

std::unexpected<common::Error> rpc(std::string_view code, std::string_view message) {
  return common::Fail(common::Error::RPC(std::string(code), std::string(message)));
}

kbp::Envelope refusal(const std::string& id, std::string_view code, std::string_view message) {
  return kbp::NewErrorResponse(id, std::string(code), std::string(message));
}

// A guest's own name is shown only when it is a plain printable line.
bool acceptableGuestName(std::string_view trimmed) {
  // The limit counts bytes, not characters, so a name outside ASCII reaches it sooner.
  if (trimmed.empty() || trimmed.size() > kMaxSenderNameBytes) return false;
  if (!common::ValidUTF8(trimmed)) return false;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 0;
    const char32_t c = common::DecodeRune(trimmed, i, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // Moves on by at least one byte, so a decode that reports no length cannot loop forever.
    i += len == 0 ? 1 : len;
  }
  return true;
}

// The types that need an open session. handleBound takes whatever is left after its three
// comparisons as a cancel, so a type added here needs its own branch there.
bool boundType(std::string_view type) {
  namespace t = kbp::type;
  return type == t::kFileOffer || type == t::kTransferStatus || type == t::kTransferCancel ||
         type == t::kTransferStart;
}

}  // namespace

// Serves one connection from start to end: it reads a message, has dispatch answer it and writes
// that answer before it reads the next. Every way out of the loop leads to endSession.
void ControlChannel::Run(WsConn conn) {
  conn.SetReadLimit(kControlMessageLimit, "temporary control message too large");
  source_ = conn.RemoteHost();
  // Fixed once for the whole handshake, so refused hellos or other early messages do not buy the
  // sender more time.
  const common::TimePoint helloDeadline = common::DeadlineIn(r_.helloDeadline_);

  WsMessage msg;
  for (;;) {
    const common::TimePoint deadline = session_ ? common::DeadlineIn(kIdlePoll) : helloDeadline;
    auto read = conn.ReadInto(msg, deadline);
    if (!read) {
      if (read.error().IsDeadlineExceeded()) {
        if (!session_) {
          (void)conn.Close(1008, "temporary handshake expired", common::DeadlineIn(kCloseWait));
          break;
        }
        continue;  // an idle sender between requests
      }
      break;
    }
    // Ends the connection whether or not a session is open. The refusal is written before the
    // close, and failures of either are ignored because the loop ends anyway.
    if (msg.binary) {
      const kbp::Envelope refused =
          refusal("", kbp::code::kInvalidEnvelope, kbp::msg::kBinaryOnControl);
      (void)conn.WriteText(kbp::Encode(refused), common::DeadlineIn(kCloseWait));
      (void)conn.Close(1003, "binary not allowed on /ws", common::DeadlineIn(kCloseWait));
      break;
    }
    const kbp::Envelope response = dispatch(msg.Text());
    if (!conn.WriteText(kbp::Encode(response), common::DeadlineIn(kResponseWait))) break;
  }
  endSession();
}

// Does nothing when no hello succeeded. Otherwise it closes the session first, then removes its
// entries from the receiver under the lock, and revokes the binding and notifies only after the
// lock is released.
void ControlChannel::endSession() {
  if (!session_) return;
  session_->Close();
  std::shared_ptr<receiveBinding> b;
  {
    std::lock_guard lock(r_.mu_);
    auto it = r_.bindings_.find(session_->SessionID());
    if (it != r_.bindings_.end()) {
      // This copy keeps the binding alive once the map has dropped it.
      b = it->second;
      r_.bindings_.erase(it);
    }
    r_.sessions_.erase(session_->SessionID());
  }
  if (b) r_.revokeBinding(b, "", WithdrawReason::kConnectionLost);
  r_.notifyChange();
}

// Turns each message into exactly one response. The checks run from the envelope inwards: format,
// version, direction, type, and then whether a session is open. Handlers report failure as an
// error, which becomes a refusal at the end.
kbp::Envelope ControlChannel::dispatch(std::string_view message) {
  namespace code = kbp::code;
  namespace msg = kbp::msg;
  auto decoded = kbp::Decode(message);
  // The message could not be decoded, so there is no id to answer to.
  if (!decoded) return refusal("", code::kInvalidEnvelope, msg::kMalformedEnvelope);
  const kbp::Envelope& env = *decoded;
  if (env.V != kbp::kVersion) {
    return refusal(env.ID, code::kUnsupportedVersion, msg::kUnsupportedVersion);
  }
  if (env.Type == kbp::type::kResponse) {
    return refusal(env.ID, code::kInvalidEnvelope, msg::kClientSentResponse);
  }
  Payload result = json::object();
  if (env.Type == kbp::type::kDeviceHello) {
    // Only a successful hello sets `session_`, so a sender whose hello was refused may try again
    // until the handshake deadline.
    if (session_) return refusal(env.ID, code::kPermissionDenied, msg::kSessionAlreadyInitialized);
    result = handleHello(env.Payload);
  } else if (!boundType(env.Type)) {
    // An unknown type is refused either way, but the code depends on the state: permission denied
    // within a session, unsupported type before one.
    if (session_) return refusal(env.ID, code::kPermissionDenied, msg::kTypeDeniedInScope);
    return refusal(env.ID, code::kUnsupportedMessageType, msg::kUnknownMessageType);
  } else if (!session_) {
    return refusal(env.ID, code::kUnauthorized, msg::kHelloRequired);
  } else {
    result = handleBound(env);
  }
  if (!result) {
    // Reduces whatever error the handler returned to the code and message that an envelope
    // carries.
    const kbp::RPCError e = kbp::ToRPCError(result.error());
    return refusal(env.ID, e.Code, e.Message);
  }
  auto ok = kbp::NewOKResponse(env.ID, json::value(std::move(*result)));
  if (!ok) return refusal(env.ID, code::kInternalError, msg::kEncodingFailed);
  return *ok;
}

// A message of an open session: allowed by the session for this transfer, then handled.
ControlChannel::Payload ControlChannel::handleBound(const kbp::Envelope& env) {
  // Fields that are missing or cannot be read leave these empty instead of failing here; Authorize
  // then decides whether this type may go without them.
  std::string transferId;
  std::string manifestSha256;
  if (auto payload = common::ParseJSONObject(env.Payload)) {
    std::string tmp;
    if (common::ReadStringField(*payload, kbp::key::kTransferId, tmp)) transferId = tmp;
    tmp.clear();
    if (common::ReadStringField(*payload, kbp::key::kManifestSha256, tmp)) manifestSha256 = tmp;
  }
  // Comes before every handler, so none of them runs for a transfer or a type the session does not
  // allow.
  if (auto allowed = session_->Authorize(env.Type, transferId, manifestSha256); !allowed) {
    return common::Fail(allowed.error());
  }
  if (env.Type == kbp::type::kFileOffer) return handleOffer(env.Payload);
  if (env.Type == kbp::type::kTransferStatus) return handleStatus();
  if (env.Type == kbp::type::kTransferStart) return handleStart();
  return handleCancel();
}

// Opens the session in stages: read the fields, check the mode, admit the sender, settle its
// proof, and only then set `session_`. An error at any stage before that leaves the channel
// without a session.
ControlChannel::Payload ControlChannel::handleHello(std::string_view payloadText) {
  namespace code = kbp::code;
  std::string mode, name, invitation, senderCert, senderNonce, senderSig;
  std::int64_t senderTs = 0;
  auto payload = common::ParseJSONObject(payloadText);
  if (!payload || !common::ReadStringField(*payload, kbp::key::kMode, mode) ||
      !common::ReadStringField(*payload, kbp::key::kName, name) ||
      !common::ReadStringField(*payload, kbp::key::kInvitation, invitation) ||
      !common::ReadStringField(*payload, kbp::key::kSenderCert, senderCert) ||
      !common::ReadInt64Field(*payload, kbp::key::kSenderTs, senderTs) ||
      !common::ReadStringField(*payload, kbp::key::kSenderNonce, senderNonce) ||
      !common::ReadStringField(*payload, kbp::key::kSenderSig, senderSig)) {
    return rpc(code::kInvalidEnvelope, kbp::msg::kInvalidHelloPayload);
  }
  if (mode != kbp::mode::kTransferOnly && mode != kbp::mode::kGuest) {
    return rpc(code::kPermissionDenied, kbp::msg::kUnsupportedHelloMode);
  }
  // Called before `r_.mu_` is taken and before the sessions are counted against the capacity
  // below.
  r_.expireSessions();

  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(r_.mu_);
    // Checked before the authority is asked, because Redeem uses up the invitation: a full
    // receiver must not cost a guest its only token.
    if (r_.sessions_.size() >= kMaxReceiverSessions) {
      return rpc(kbp::code::kRateLimited, kbp::msg::kSessionCapacity);
    }
    // The authority takes its own mutex while `r_.mu_` is held, so the lock order is receiver,
    // then authority, then session.
    auto opened = mode == kbp::mode::kTransferOnly ? r_.authority_.OpenTransferOnly(source_, name)
                                                   : r_.authority_.Redeem(invitation);
    if (!opened) {
      // An error that already carries a protocol code is passed on unchanged; any other is wrapped
      // as permission denied.
      if (opened.error().FindRPC()) return common::Fail(opened.error());
      return rpc(code::kPermissionDenied, opened.error().Text());
    }
    session = *opened;
    if (mode == kbp::mode::kGuest) {
      const std::string_view trimmed = common::TrimSpace(name);
      // An unacceptable name does not fail a guest's hello; the session just keeps
      // kGuestSenderName. The name " Anna " is shown as "Anna".
      if (acceptableGuestName(trimmed)) session->SetSenderName(std::string(trimmed));
    }
    r_.sessions_[session->SessionID()] = session;
  }
  // The signature check is slow work, so it runs with the lock let go; the sender learns the
  // session id only from this answer, so no offer can arrive before the proof is settled.
  if (auto fp = VerifySenderProof(r_.identity_->CertSHA256Hex(), senderCert, senderTs, senderNonce,
                                  senderSig, r_.clock_->Now(), r_.replayGuard_.get())) {
    // A missing or failed proof does not refuse the hello. The session then goes without a
    // fingerprint, and handleOffer asks for trust only when there is one.
    session->SetSenderCertSHA256(*fp);
  }
  // Read apart from the checked fields: only a plain `true` asks, and no other value may fail a
  // hello that was valid before this field meant anything. A guest's invitation is spent by its
  // hello, so a guest never resumes.
  const json::value* resumeField = payload->if_contains(kbp::key::kResume);
  const bool asksResume = r_.resume_ && mode == kbp::mode::kTransferOnly && resumeField &&
                          resumeField->is_bool() && resumeField->get_bool();
  session->SetAsksResume(asksResume);
  // From here on dispatch accepts bound messages and refuses another hello.
  session_ = session;

  json::object out;
  out[kbp::key::kMode] = mode;
  out[kbp::key::kScope] = kbp::kScopeTransferOnly;
  out[kbp::key::kSessionId] = session->SessionID();
  out[kbp::key::kFolders] = true;
  // Sent only when resuming was asked for and is available, so its absence tells the sender to
  // expect none.
  if (asksResume) out[kbp::key::kResume] = true;
  return out;
}

// Takes an offer from the manifest to a registered binding, and approves it at once when the
// device is trusted or an earlier approval still holds. Otherwise the answer goes out while the
// offer waits for the user.
ControlChannel::Payload ControlChannel::handleOffer(std::string_view payload) {
  namespace code = kbp::code;
  if (payload.empty() || payload == "null")
    return rpc(code::kInvalidEnvelope, kbp::msg::kEmptyOffer);
  auto manifest = DecodeManifest(payload);
  if (!manifest) return rpc(code::kInvalidEnvelope, kbp::msg::kInvalidManifestJSON);
  if (!IsCanonicalUUID(manifest->TransferID)) {
    return rpc(code::kInvalidEnvelope, kbp::msg::kTransferIDNotUUID);
  }
  // The session accepts the manifest before anything is registered. The digest it returns
  // identifies this offer in every later step, approval and answer included.
  auto digest = session_->Offer(*manifest);
  if (!digest) return common::Fail(digest.error());

  // The engine's trust check is a call out: asked before the lock.
  const std::string fp = session_->SenderCertSHA256();
  bool autoApprove = false;
  std::function<bool(std::string_view)> trusted;
  {
    // The checker is copied under the lock and called after it is let go. It stays empty, and
    // trust is not asked, when automatic saving is off or the sender proved no certificate.
    std::lock_guard lock(r_.mu_);
    if (r_.trustedAutoSave_ && !fp.empty()) trusted = r_.trustedPeerChecker_;
  }
  if (trusted) autoApprove = trusted(fp);
  // Has to precede registerBinding, which looks for kept data under this same digest.
  if (session_->AsksResume()) r_.takeOverStalled(session_, *digest);

  auto created = registerBinding(*manifest, *digest);
  if (!created) return common::Fail(created.error());
  // A null pointer means the session already has a binding. A repeated offer is then answered with
  // digest and state, but is neither announced nor approved a second time.
  if (*created) {
    // A transfer approved before and broken off a moment ago continues on that approval, with
    // the decision it had; so does a trusted device's.
    ConflictDecision decision = ConflictDecision::kKeepBoth;
    if (const auto& resumed = (*created)->resume) {
      // The kept record is read under the check's own mutex, because startCheck has already been
      // called for it.
      std::lock_guard rl(resumed->mu);
      if (resumed->kept) {
        decision = resumed->kept->index.decision;
        autoApprove = autoApprove || ApprovesAgain(resumed->kept->index, fp, r_.clock_->NowMilli());
      }
    }
    // Its failure is not the sender's concern: the offer then waits for the user. The offer is
    // reported before the receive it started.
    const std::string& id = session_->SessionID();
    const bool approved = autoApprove && r_.approve(id, *digest, decision).has_value();
    PendingOffer offer;
    {
      // Copied under the binding's mutex, so that the announcement below runs without holding it.
      std::lock_guard bl((*created)->mu);
      offer = *(*created)->offer;
    }
    r_.announceOffer(OfferArrived{std::move(offer), approved, ""});
    if (approved) r_.publishStarted(id);
  }
  json::object out;
  out[kbp::key::kManifestSha256] = *digest;
  out[kbp::key::kState] = SessionStateText(session_->State());
  return out;
}

// Creates the session's binding, or returns null when there is one already. The map entry is made
// under `r_.mu_`; starting the check, saving history and inspecting conflicts follow after the
// lock is released.
common::Result<std::shared_ptr<receiveBinding>> ControlChannel::registerBinding(
    const Manifest& manifest, const std::string& digest) {
  std::shared_ptr<receiveBinding> created;
  std::filesystem::path dir;
  {
    std::lock_guard lock(r_.mu_);
    dir = r_.receiveDir_;
    if (r_.bindings_.contains(session_->SessionID())) return created;
    // A resumed offer goes on in the record of the attempt it continues.
    std::shared_ptr<resumeCheck> resumed;
    // Looked up only after the duplicate test above, so a repeated offer does not take the kept
    // data away from the binding that already has it.
    if (auto kept = r_.takeKeptLocked(digest, session_->AsksResume(), session_->SenderCertSHA256())) {
      resumed = std::make_shared<resumeCheck>(std::move(*kept));
    }
    std::string historyID = resumed ? resumed->kept->index.historyId : std::string();
    // A new offer gets a fresh id here, and so does a resumed one whose record carries none.
    if (historyID.empty()) {
      auto fresh = common::NewUUIDv4();
      if (!fresh) return rpc(kbp::code::kInternalError, kbp::msg::kRandomFailure);
      historyID = std::move(*fresh);
    }
    created = std::make_shared<receiveBinding>(session_, manifest, digest, historyID,
                                               r_.clock_->Now(), resumed);
    {
      // Taken inside `r_.mu_`. handleStart nests the two the same way round, and reversing the
      // order in one place could deadlock.
      std::lock_guard bl(created->mu);
      created->receiveDir = dir;
      created->lastUINotify = created->receivedAt;
    }
    // Other threads can find the binding from this point on, although its offer is filled in only
    // at the end of this method.
    r_.bindings_[session_->SessionID()] = created;
  }
  if (created->resume) r_.startCheck(created);
  r_.saveHistory(created, hs::kWaiting, 0, "");
  // Conflicts are inspected here, once, on the connection's thread, so that the user interface
  // reads offers from memory.
  PendingOffer offer = r_.pendingOfferFor(created, dir);
  std::lock_guard bl(created->mu);
  created->offer = std::move(offer);
  return created;
}

// Changes nothing, so a sender may ask as often as it likes; the offset is the binding's current
// one.
ControlChannel::Payload ControlChannel::handleStatus() {
  auto b = r_.lookupBinding(session_);
  if (!b) return common::Fail(b.error());
  json::object out;
  out[kbp::key::kState] = SessionStateText(session_->State());
  out[kbp::key::kManifestSha256] = (*b)->digest;
  out[kbp::key::kAcceptedOffset] = (*b)->currentOffset();
  return out;
}

// Hands out the token that opens the data channel. It checks permission, settles the starting
// offset without holding a lock, and then records offset and token together under both locks.
ControlChannel::Payload ControlChannel::handleStart() {
  auto found = r_.lookupBinding(session_);
  if (!found) return common::Fail(found.error());
  const std::shared_ptr<receiveBinding>& b = *found;
  {
    std::lock_guard lock(b->mu);
    // Refuses a start for a transfer the session does not yet, or no longer, let send data.
    if (auto ok = session_->RequireData(b->manifest.TransferID, b->digest); !ok) {
      return common::Fail(ok.error());
    }
    if (receiveBinding::Claimed(b->stage)) {
      return rpc(kbp::code::kPermissionDenied, kbp::msg::kDataChannelClaimed);
    }
  }
  // The kept bytes of a resumed offer must have checked out; otherwise it starts over at 0.
  const std::int64_t offset = b->resume ? r_.settleResume(*b->resume) : 0;
  // The sender gets the token itself, while the receiver files the binding under its hash, so a
  // presented token must be hashed before it is looked up.
  auto token = common::RandomHex(32);
  if (!token) return rpc(kbp::code::kInternalError, kbp::msg::kRandomFailure);
  const std::string hash = hashASCIIHex(*token);
  {
    std::lock_guard lock(r_.mu_);
    std::lock_guard bl(b->mu);
    // Tested again because the binding's lock was released while the offset was settled, and the
    // data channel may have been claimed in between. Without this, a running transfer could have
    // its offsets reset.
    if (receiveBinding::Claimed(b->stage)) {
      return rpc(kbp::code::kPermissionDenied, kbp::msg::kDataChannelClaimed);
    }
    b->grantedOff = offset;
    b->acceptedOff = offset;
    // A repeated start replaces the earlier token, so a binding has at most one that works.
    if (!b->tokenHash.empty()) r_.dataTokens_.erase(b->tokenHash);
    b->tokenHash = hash;
    b->tokenExpires = r_.clock_->Now() + kFileTokenLifetime;
    r_.dataTokens_[hash] = b;
  }
  // The receive as front ends show it now starts at the granted offset.
  if (offset > 0) r_.publish(ReceiveStarted{r_.snapshotView(b, hs::kRunning)});
  json::object out;
  // This is the mode for the data channel and is the same for both kinds of hello.
  out[kbp::key::kMode] = kbp::mode::kGuest;
  out[kbp::key::kFileToken] = *token;
  out[kbp::key::kTransferId] = b->manifest.TransferID;
  out[kbp::key::kManifestSha256] = b->digest;
  out[kbp::key::kAcceptedOffset] = offset;
  out[kbp::key::kChunkSize] = ksft::kChunkSize;
  return out;
}

// Cancels the session before revoking the binding. `session_` stays set, so the connection goes on
// being served and endSession still cleans up when it closes.
ControlChannel::Payload ControlChannel::handleCancel() {
  auto b = r_.lookupBinding(session_);
  if (!b) return common::Fail(b.error());
  session_->Cancel();
  r_.revokeBinding(*b, "", WithdrawReason::kCancelled);
  r_.notifyChange();
  json::object out;
  // Reports the cancelled state directly instead of asking the session for it.
  out[kbp::key::kState] = SessionStateText(SessionState::kCancelled);
  return out;
}

}  // namespace kestrava::quicktransfer
