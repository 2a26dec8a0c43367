// The "/ws" control channel: reading envelopes, dispatching them in a fixed order of checks, and
// the handlers of hello, offer, status, start and cancel.
#include <boost/json.hpp>

#include "common/hex.hpp"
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

// The state of one control connection: the session its hello opened, if any. Only the
// connection's own thread touches it.
struct Receiver::controlConn {
  // The remote host as the connection reports it; handleHello passes it to OpenTransferOnly, while
  // a guest is admitted by its invitation instead.
  std::string source;
  // Null until a hello succeeds. Its presence picks the read deadline, refuses a second hello,
  // opens the other request types and makes the end of the connection clean up.
  std::shared_ptr<Session> session;
};

namespace {

using hs = HistoryState;
using namespace std::chrono_literals;

// With a session open, a read that times out after this long only sends the loop round again; it
// does not end the connection.
constexpr std::chrono::seconds kIdlePoll{30};
constexpr std::chrono::seconds kCloseWait{2};

// Builds a refusal that a handler can return directly as its Payload or Result; dispatchControl
// later turns it into an error envelope carrying the request's id.
std::unexpected<common::Error> rpc(std::string_view code, std::string_view message) {
  return common::Fail(common::Error::RPC(std::string(code), std::string(message)));
}

// A guest's own name is shown only when it is a plain printable line.
bool acceptableGuestName(std::string_view trimmed) {
  // The limit counts bytes, not characters, so a name in a non-Latin script reaches it with fewer
  // letters.
  if (trimmed.empty() || trimmed.size() > kMaxSenderNameBytes) return false;
  if (!common::ValidUTF8(trimmed)) return false;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 0;
    const char32_t c = common::DecodeRune(trimmed, i, len);
    // Refuses the control characters below 0x20, DEL and the range up to 0x9F, so a line break or
    // an escape sequence cannot reach the display. A letter such as U+00E9 passes.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // A reported length of 0 still moves on by one byte, so the loop is sure to end.
    i += len == 0 ? 1 : len;
  }
  return true;
}

}  // namespace

// Serves one control connection on its own thread. Each request is read, dispatched and answered
// before the next read, so requests of one connection never overlap. Every way out of the loop
// leads to the clean-up below it, which ends the session and any transfer bound to it.
void Receiver::handleWS(WsConn conn) {
  conn.SetReadLimit(kControlMessageLimit, "temporary control message too large");
  controlConn cc;
  cc.source = conn.RemoteHost();
  const common::TimePoint helloDeadline = common::DeadlineIn(helloDeadline_);

  WsMessage msg;
  for (;;) {
    // The hello deadline was fixed once before the loop, so refused requests do not extend it:
    // with 10 s allowed, a sender whose first hello fails after 9 s has 1 s left. Once a session
    // exists, each read gets a fresh idle period.
    const common::TimePoint deadline = cc.session ? common::DeadlineIn(kIdlePoll) : helloDeadline;
    auto read = conn.ReadInto(msg, deadline);
    if (!read) {
      if (read.error().IsDeadlineExceeded()) {
        if (!cc.session) {
          (void)conn.Close(1008, "temporary handshake expired", common::DeadlineIn(kCloseWait));
          break;
        }
        continue;  // an idle sender between requests
      }
      break;
    }
    // No envelope was decoded here, so the refusal carries an empty id. The error goes out as text
    // before the close frame, since nothing can follow that frame.
    if (msg.binary) {
      const kbp::Envelope refusal = kbp::NewErrorResponse(
          "", std::string(kbp::code::kInvalidEnvelope), std::string(kbp::msg::kBinaryOnControl));
      (void)conn.WriteText(kbp::Encode(refusal), common::DeadlineIn(kCloseWait));
      (void)conn.Close(1003, "binary not allowed on /ws", common::DeadlineIn(kCloseWait));
      break;
    }
    // A refused request is answered like any other and leaves the connection open; only a failed
    // read or write, a binary message or the hello deadline ends it.
    const kbp::Envelope response = dispatchControl(cc, msg.Text());
    if (!conn.WriteText(kbp::Encode(response), common::DeadlineIn(std::chrono::seconds(10)))) break;
  }

  // The session is closed before its binding is revoked, the same order failDataBinding keeps. A
  // connection that never completed a hello has nothing to undo.
  if (cc.session) {
    cc.session->Close();
    std::shared_ptr<receiveBinding> b;
    {
      std::lock_guard lock(mu_);
      auto it = bindings_.find(cc.session->SessionID());
      if (it != bindings_.end()) {
        // This copy keeps the binding alive once it has left the table. It is revoked after mu_ is
        // let go, because revoking reports events, and those are told with no lock held.
        b = it->second;
        bindings_.erase(it);
      }
      sessions_.erase(cc.session->SessionID());
    }
    if (b) revokeBinding(b, "", WithdrawReason::kConnectionLost);
    notifyChange();
  }
}

// Turns one message into exactly one answer. The checks run from the general to the specific:
// envelope, version, direction, request type, presence of a session, the session's own permission,
// and only then the handler. A handler may therefore rely on a session that has authorised this
// request type.
kbp::Envelope Receiver::dispatchControl(controlConn& cc, std::string_view message) {
  namespace code = kbp::code;
  namespace msg = kbp::msg;
  namespace type = kbp::type;
  auto fail = [](const std::string& id, std::string_view c, std::string_view m) {
    return kbp::NewErrorResponse(id, std::string(c), std::string(m));
  };

  auto decoded = kbp::Decode(message);
  // The id is unknown while the envelope cannot be decoded, so this refusal has an empty one; all
  // later refusals echo the request's id.
  if (!decoded) return fail("", code::kInvalidEnvelope, msg::kMalformedEnvelope);
  const kbp::Envelope& env = *decoded;
  if (env.V != kbp::kVersion) return fail(env.ID, code::kUnsupportedVersion, msg::kUnsupportedVersion);
  if (env.Type == type::kResponse) return fail(env.ID, code::kInvalidEnvelope, msg::kClientSentResponse);

  Payload result = json::object();
  if (env.Type == type::kDeviceHello) {
    // One hello per connection: a second one would replace the session in cc and leave the first
    // in sessions_ with no connection to clean it up.
    if (cc.session) return fail(env.ID, code::kPermissionDenied, msg::kSessionAlreadyInitialized);
    result = handleHello(cc, env.Payload);
  } else {
    const bool bound = env.Type == type::kFileOffer || env.Type == type::kTransferStatus ||
                       env.Type == type::kTransferCancel || env.Type == type::kTransferStart;
    // An unknown type is answered by context: with a session open it is denied in that scope,
    // before a hello it is an unsupported message type.
    if (!bound) {
      if (cc.session) return fail(env.ID, code::kPermissionDenied, msg::kTypeDeniedInScope);
      return fail(env.ID, code::kUnsupportedMessageType, msg::kUnknownMessageType);
    }
    if (!cc.session) return fail(env.ID, code::kUnauthorized, msg::kHelloRequired);

    std::string transferId;
    std::string manifestSha256;
    // These fields are read leniently. An unreadable payload or field leaves its string empty, and
    // Authorize decides whether the request type may go without it.
    if (auto payload = common::ParseJSONObject(env.Payload)) {
      std::string tmp;
      if (common::ReadStringField(*payload, kbp::key::kTransferId, tmp)) transferId = tmp;
      tmp.clear();
      if (common::ReadStringField(*payload, kbp::key::kManifestSha256, tmp)) manifestSha256 = tmp;
    }
    // Asked before any handler runs, so a request naming another transfer or digest can be refused
    // before it changes anything.
    if (auto allowed = cc.session->Authorize(env.Type, transferId, manifestSha256); !allowed) {
      const kbp::RPCError e = kbp::ToRPCError(allowed.error());
      return fail(env.ID, e.Code, e.Message);
    }
    if (env.Type == type::kFileOffer) {
      result = handleOffer(cc.session, env.Payload);
    } else if (env.Type == type::kTransferStatus) {
      result = handleStatus(cc.session);
    } else if (env.Type == type::kTransferStart) {
      result = handleStart(cc.session);
    } else {
      result = handleCancel(cc.session);
    }
  }
  if (!result) {
    const kbp::RPCError e = kbp::ToRPCError(result.error());
    return fail(env.ID, e.Code, e.Message);
  }
  auto ok = kbp::NewOKResponse(env.ID, json::value(std::move(*result)));
  if (!ok) return fail(env.ID, code::kInternalError, msg::kEncodingFailed);
  return *ok;
}

// Opens a session for the connection. It reaches cc only at the end, so after a refused hello the
// sender may try again on the same connection until the hello deadline.
Receiver::Payload Receiver::handleHello(controlConn& cc, std::string_view payloadText) {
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
  // Sessions that have run out go first, so they do not count towards the capacity checked next.
  expireSessions();

  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mu_);
    // The count and the insertion below share one hold of mu_, so two hellos at once cannot both
    // take the last place. Checking before Redeem also means a full receiver turns a guest away
    // without touching the invitation.
    if (sessions_.size() >= kMaxReceiverSessions) {
      return rpc(kbp::code::kRateLimited, kbp::msg::kSessionCapacity);
    }
    auto opened = mode == kbp::mode::kTransferOnly ? authority_.OpenTransferOnly(cc.source, name)
                                                   : authority_.Redeem(invitation);
    if (!opened) {
      // An error that already has an RPC code passes through unchanged; any other becomes a
      // permission refusal with its text.
      if (opened.error().FindRPC()) return common::Fail(opened.error());
      return rpc(code::kPermissionDenied, opened.error().Text());
    }
    session = *opened;
    if (mode == kbp::mode::kGuest) {
      const std::string_view trimmed = common::TrimSpace(name);
      // An unacceptable name is simply not set; the hello still succeeds.
      if (acceptableGuestName(trimmed)) session->SetSenderName(std::string(trimmed));
    }
    sessions_[session->SessionID()] = session;
  }
  // The signature check is slow work, so it runs with the lock let go; the sender learns the
  // session id only from this answer, so no offer can arrive before the proof is settled.
  if (auto fp = VerifySenderProof(identity_->CertSHA256Hex(), senderCert, senderTs, senderNonce,
                                  senderSig, clock_->Now(), replayGuard_.get())) {
    // A missing or failed proof is no error. The fingerprint then stays unset, and handleOffer
    // will not approve on trust, so the user decides.
    session->SetSenderCertSHA256(*fp);
  }
  cc.session = session;

  json::object out;
  out[kbp::key::kMode] = mode;
  out[kbp::key::kScope] = kbp::kScopeTransferOnly;
  out[kbp::key::kSessionId] = session->SessionID();
  out[kbp::key::kFolders] = true;
  return out;
}

// Attaches a manifest to the session, records it as waiting and presents it to the user, or
// approves it at once for a trusted sender. The answer does not wait for the user; it gives the
// digest and the state reached so far.
Receiver::Payload Receiver::handleOffer(const std::shared_ptr<Session>& session,
                                        std::string_view payload) {
  namespace code = kbp::code;
  if (payload.empty() || payload == "null") return rpc(code::kInvalidEnvelope, kbp::msg::kEmptyOffer);
  auto manifest = DecodeManifest(payload);
  if (!manifest) return rpc(code::kInvalidEnvelope, kbp::msg::kInvalidManifestJSON);
  if (!IsCanonicalUUID(manifest->TransferID)) {
    return rpc(code::kInvalidEnvelope, kbp::msg::kTransferIDNotUUID);
  }
  auto digest = session->Offer(*manifest);
  if (!digest) return common::Fail(digest.error());

  // The engine's trust check is a call out: asked before the lock.
  const std::string fp = session->SenderCertSHA256();
  // Stays false when automatic saving is off, the sender proved no certificate or no checker is
  // set. An approval given this way uses kKeepBoth, so no existing file is replaced without the
  // user's decision.
  bool autoApprove = false;
  std::function<bool(std::string_view)> trusted;
  {
    std::lock_guard lock(mu_);
    // Copying the checker under the lock lets it be called afterwards even if
    // SetTrustedPeerChecker swaps it meanwhile.
    if (trustedAutoSave_ && !fp.empty()) trusted = trustedPeerChecker_;
  }
  if (trusted) autoApprove = trusted(fp);

  std::shared_ptr<receiveBinding> created;
  std::filesystem::path dir;
  {
    std::lock_guard lock(mu_);
    dir = receiveDir_;
    // When the session already has a binding, nothing new is recorded, inspected or announced; the
    // sender just gets the digest and state.
    if (!bindings_.contains(session->SessionID())) {
      auto historyID = common::NewUUIDv4();
      if (!historyID) return rpc(code::kInternalError, kbp::msg::kRandomFailure);
      created = std::make_shared<receiveBinding>(session, *manifest, *digest, *historyID,
                                                 clock_->Now());
      {
        // The lock order is mu_ first, then the binding's mu, as in handleStart. Taking them the
        // other way round elsewhere could deadlock.
        std::lock_guard bl(created->mu);
        created->receiveDir = dir;
        created->lastUINotify = created->receivedAt;
      }
      bindings_[session->SessionID()] = created;
    }
  }
  if (created) {
    saveHistory(created, hs::kWaiting, 0, "");
    // Conflicts are inspected here, once, on the connection's thread, so that the user
    // interface reads offers from memory.
    PendingOffer offer = pendingOfferFor(created, dir);
    {
      std::lock_guard bl(created->mu);
      created->offer = offer;
    }
    // Its failure is not the sender's concern: the offer then waits for the user. The offer is
    // reported before the receive it started.
    const bool approved =
        autoApprove &&
        approve(session->SessionID(), *digest, ConflictDecision::kKeepBoth).has_value();
    announceOffer(OfferArrived{std::move(offer), approved, ""});
    if (approved) publishStarted(session->SessionID());
  }
  json::object out;
  out[kbp::key::kManifestSha256] = *digest;
  // Read after the approval attempt, so a trusted sender can learn of its approval from this
  // answer.
  out[kbp::key::kState] = SessionStateText(session->State());
  return out;
}

common::Result<std::shared_ptr<receiveBinding>> Receiver::lookupBinding(
    const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  auto it = bindings_.find(s->SessionID());
  if (it == bindings_.end()) {
    return rpc(kbp::code::kPermissionDenied, kbp::msg::kTransferPermissionDenied);
  }
  return it->second;
}

Receiver::Payload Receiver::handleStatus(const std::shared_ptr<Session>& session) {
  auto b = lookupBinding(session);
  if (!b) return common::Fail(b.error());
  json::object out;
  out[kbp::key::kState] = SessionStateText(session->State());
  out[kbp::key::kManifestSha256] = (*b)->digest;
  out[kbp::key::kAcceptedOffset] = (*b)->currentOffset();
  return out;
}

// Hands out a one-time token for the "/file" channel. The claim is checked before the token is
// made and again when it is stored, because the binding's lock is let go in between and a channel
// may claim the transfer in that gap.
Receiver::Payload Receiver::handleStart(const std::shared_ptr<Session>& session) {
  auto found = lookupBinding(session);
  if (!found) return common::Fail(found.error());
  const std::shared_ptr<receiveBinding>& b = *found;
  {
    std::lock_guard lock(b->mu);
    if (auto ok = session->RequireData(b->manifest.TransferID, b->digest); !ok) {
      return common::Fail(ok.error());
    }
    if (b->dataOpened) return rpc(kbp::code::kPermissionDenied, kbp::msg::kDataChannelClaimed);
  }
  auto token = common::RandomHex(32);
  if (!token) return rpc(kbp::code::kInternalError, kbp::msg::kRandomFailure);
  // Only the hash is kept; the token itself leaves in the answer, and claimDataToken hashes what
  // it receives to find the binding.
  const std::string hash = hashASCIIHex(*token);
  {
    std::lock_guard lock(mu_);
    std::lock_guard bl(b->mu);
    if (b->dataOpened) return rpc(kbp::code::kPermissionDenied, kbp::msg::kDataChannelClaimed);
    // A repeated start withdraws the earlier token, so at most one token per binding can be
    // claimed.
    if (!b->tokenHash.empty()) dataTokens_.erase(b->tokenHash);
    b->tokenHash = hash;
    // The end is exclusive: with a 30 s lifetime, a token is accepted 29 s after its issue and
    // refused at exactly 30 s.
    b->tokenExpires = clock_->Now() + kFileTokenLifetime;
    dataTokens_[hash] = b;
  }
  json::object out;
  out[kbp::key::kMode] = kbp::mode::kGuest;
  out[kbp::key::kFileToken] = *token;
  out[kbp::key::kTransferId] = b->manifest.TransferID;
  out[kbp::key::kManifestSha256] = b->digest;
  // The upload begins at the first byte, matching the handshake answer and the zero count in
  // streamUpload.
  out[kbp::key::kAcceptedOffset] = 0;
  out[kbp::key::kChunkSize] = ksft::kChunkSize;
  return out;
}

Receiver::Payload Receiver::handleCancel(const std::shared_ptr<Session>& session) {
  auto b = lookupBinding(session);
  if (!b) return common::Fail(b.error());
  session->Cancel();
  // The cause is the sender's own cancellation, so an offer still waiting is withdrawn as
  // cancelled rather than as a lost connection.
  revokeBinding(*b, "", WithdrawReason::kCancelled);
  notifyChange();
  json::object out;
  out[kbp::key::kState] = SessionStateText(SessionState::kCancelled);
  return out;
}

}  // namespace kestrava::quicktransfer
