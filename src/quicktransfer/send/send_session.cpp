// SendItems, the control half: admission, preparation, the pinned connection, hello with the
// sender proof, the offer, the approval loop, the file grant and the data handshake.
#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/json_fields.hpp"
#include "common/random.hpp"
#include "common/strings.hpp"
#include "kbp/catalogue.hpp"
#include "ksft/channel.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/identity/sender_proof.hpp"
#include "quicktransfer/send/send_internal.hpp"
#include "quicktransfer/send/sender.hpp"
#include "quicktransfer/transport/pinned_tls.hpp"
#include "quicktransfer/wire/session_state.hpp"

namespace kestrava::quicktransfer {
namespace json = boost::json;

namespace {

// How long each side of a finished send waits for the peer's close answer.
constexpr std::chrono::seconds kCloseWait{2};
// The data handshake reply is bounded by the receiver's own 10 s handshake limit; this only
// keeps a receiver that never answers from holding the send forever.
constexpr std::chrono::seconds kHandshakeReplyWait{60};

struct helloReply {
  std::string scope;
  bool folders = false;
  bool resumes = false;  // the receiver keeps what it verified of a broken transfer
};

helloReply decodeHello(std::string_view payload) {
  helloReply r;
  auto o = common::ParseJSONObject(payload);
  if (!o) return {};
  if (!common::ReadStringField(*o, kbp::key::kScope, r.scope) ||
      !common::ReadBoolField(*o, kbp::key::kFolders, r.folders)) {
    return {};
  }
  // Read on its own and leniently: only a JSON true counts, and a value of another type must
  // not cost the fields above, which every receiver sends.
  if (const json::value* v = o->if_contains(kbp::key::kResume)) {
    r.resumes = v->is_bool() && v->get_bool();
  }
  return r;
}

struct fileGrant {
  std::string mode, fileToken, transferId, manifestSha256;
  std::int64_t acceptedOffset = 0;
  std::int64_t chunkSize = 0;
};

std::optional<fileGrant> decodeGrant(std::string_view payload) {
  auto o = common::ParseJSONObject(payload);
  if (!o) return std::nullopt;
  fileGrant g;
  if (!common::ReadStringField(*o, kbp::key::kMode, g.mode) ||
      !common::ReadStringField(*o, kbp::key::kFileToken, g.fileToken) ||
      !common::ReadStringField(*o, kbp::key::kTransferId, g.transferId) ||
      !common::ReadStringField(*o, kbp::key::kManifestSha256, g.manifestSha256) ||
      !common::ReadInt64Field(*o, kbp::key::kAcceptedOffset, g.acceptedOffset) ||
      !common::ReadInt64Field(*o, kbp::key::kChunkSize, g.chunkSize)) {
    return std::nullopt;
  }
  return g;
}

json::object bindingObject(const std::map<std::string, std::string>& binding) {
  json::object o;
  // The receiver reads only these keys; their order is fixed for readable traces.
  o[kbp::key::kTransferId] = binding.at(std::string(kbp::key::kTransferId));
  o[kbp::key::kManifestSha256] = binding.at(std::string(kbp::key::kManifestSha256));
  return o;
}

using hs = HistoryState;

// How a failed request on the control channel counts for retrying.
BreakPoint rpcBreak(const common::Error& err) {
  if (const common::RPCCode* code = err.FindRPC(); code != nullptr) {
    return code->code == kbp::code::kRateLimited ? BreakPoint::kRateLimited : BreakPoint::kOther;
  }
  return rpcConnectionLost(err) ? BreakPoint::kControlLost : BreakPoint::kOther;
}

// The hello (with the sender proof when this device has an identity) and the checks of its
// reply; nothing is written to history yet.
common::Status introduce(sendRun& run, WsConn& control, std::string_view senderName,
                         const TargetEndpoint& target) {
  json::object hello;
  if (!target.Invitation.empty()) {
    hello[kbp::key::kMode] = kbp::mode::kGuest;
    hello[kbp::key::kInvitation] = target.Invitation;
    if (!common::TrimSpace(senderName).empty()) hello[kbp::key::kName] = senderName;
  } else {
    hello[kbp::key::kMode] = kbp::mode::kTransferOnly;
    hello[kbp::key::kName] = senderName;
    hello[kbp::key::kResume] = true;
  }
  if (target.SenderIdentity) {
    // Without a proof the hello still goes out; the receiver then treats us as unverified.
    if (auto proof =
            SignSenderProof(target.SenderIdentity.get(), target.CertSHA256, run.clock->Now())) {
      hello[kbp::key::kSenderCert] = proof->senderCert;
      hello[kbp::key::kSenderTs] = proof->senderTs;
      hello[kbp::key::kSenderNonce] = proof->senderNonce;
      hello[kbp::key::kSenderSig] = proof->senderSig;
    }
  }
  auto helloResp = rpcCall(run.token, control, kbp::type::kDeviceHello, hello);
  if (!helloResp) {
    run.breakAt = rpcBreak(helloResp.error());
    return common::Fail(helloResp.error());
  }
  run.reached = true;
  const helloReply reply = decodeHello(*helloResp);
  // A guest's session ends with its one transfer, so there is nothing to resume.
  run.receiverResumes = reply.resumes && target.Invitation.empty();
  if (target.Invitation.empty() && reply.scope != kbp::kScopeTransferOnly) {
    return common::Fail("receiver returned unexpected transfer scope");
  }
  for (const auto& d : run.drafts) {
    if (d.Kind == ItemKind::kFolder && !reply.folders) {
      return common::Fail("receiving device does not support folder transfers");
    }
  }

  return common::Ok();
}

// Polls "transfer.status" until the offer is approved; every other end is written to history.
common::Status awaitApproval(sendRun& run, WsConn& control, const json::object& bindingJSON) {
  // The deadline counts from the offer's answer, before anything else may take time.
  const common::TimePoint deadline = run.clock->Now() + kApprovalDeadline;
  // A retry keeps the record as the stream left it ("RUNNING" with what the receiver holds).
  const std::int64_t kept = run.kept;
  if (run.attempt == 0) run.saveHistory(hs::kWaiting, kept, "");
  run.report(SendPhase::Waiting, kept, kept, run.total);

  for (;;) {
    if (run.handleCancelled()) return run.cancelled(kept);
    if (run.clock->Now() > deadline) {
      return run.fail(hs::kInterrupted, kept, "Approval timed out",
                      common::Error("approval timed out"));
    }
    auto status = rpcCall(run.token, control, kbp::type::kTransferStatus, bindingJSON);
    if (!status) {
      if (run.handleCancelled()) return run.cancelled(kept);
      run.breakAt = rpcBreak(status.error());
      return run.fail(hs::kFailed, kept, status.error().Text(), status.error());
    }
    std::string state, statusDigest;
    auto o = common::ParseJSONObject(*status);
    if (!o || !common::ReadStringField(*o, kbp::key::kState, state) ||
        !common::ReadStringField(*o, kbp::key::kManifestSha256, statusDigest) ||
        statusDigest != run.prepared.digest) {
      return run.fail(hs::kFailed, kept, "Invalid receiver status",
                      common::Error("invalid receiver status response"));
    }
    // A text that names no state fails the send as a state it cannot go on from does, quoted.
    const std::optional<SessionState> known = SessionStateFromText(state);
    if (known == SessionState::kAwaitingApproval) {
      if (run.token.WaitFor(kStatusPollInterval)) {
        if (run.handleCancelled()) return run.cancelled(kept);
        const common::Error err = run.token.Err();
        return run.fail(hs::kInterrupted, kept, err.Text(), err);
      }
      continue;
    }
    if (known == SessionState::kApproved) return common::Ok();
    if (known == SessionState::kExpired) {
      return run.fail(hs::kInterrupted, kept, "Offer expired",
                      common::Error("offer expired on receiver"));
    }
    if (known == SessionState::kCancelled) {
      return run.fail(hs::kCancelled, kept, "Cancelled", sendRun::cancelledError());
    }
    if (known == SessionState::kDeclined || known == SessionState::kRejected) {
      return run.fail(hs::kRejected, kept, "Declined by receiver",
                      common::Error("declined by receiver"));
    }
    return run.fail(hs::kFailed, kept, "Unexpected state " + state,
                    common::Error(fmt::format("unexpected receiver state {}", QuoteText(state))));
  }
}

// "transfer.start": the one-time grant for the data channel, checked against this send.
common::Result<fileGrant> requestGrant(sendRun& run, WsConn& control,
                                       const json::object& bindingJSON) {
  auto start = rpcCall(run.token, control, kbp::type::kTransferStart, bindingJSON);
  if (!start) {
    run.breakAt = rpcBreak(start.error());
    return common::Fail(
        run.fail(hs::kFailed, run.kept, start.error().Text(), start.error()).error());
  }
  const auto grant = decodeGrant(*start);
  if (!grant || grant->mode != kbp::mode::kGuest ||
      grant->transferId != run.prepared.manifest.TransferID ||
      grant->manifestSha256 != run.prepared.digest || grant->acceptedOffset < 0 ||
      grant->acceptedOffset > run.total) {
    return common::Fail(run.fail(hs::kFailed, run.kept, "Invalid file grant",
                                 common::Error("invalid file grant from receiver"))
                            .error());
  }
  // What the receiver holds now: less than before when it kept nothing.
  run.kept = grant->acceptedOffset;
  return *grant;
}

// The data channel's handshake: the token goes out, and the receiver must accept from the
// granted offset with the standard chunk size.
common::Status handshakeData(sendRun& run, WsConn& data, const fileGrant& grant) {
  json::object handshake;
  handshake[ksft::kKeyMode] = ksft::kModeGuest;
  handshake[ksft::kKeyRole] = ksft::kRoleTransferClient;
  handshake[ksft::kKeyFileToken] = grant.fileToken;
  handshake[ksft::kKeyTransferId] = run.prepared.manifest.TransferID;
  handshake[ksft::kKeyManifestSha256] = run.prepared.digest;
  if (auto st = data.WriteText(json::serialize(handshake), common::DeadlineIn(kSendConnectTimeout));
      !st) {
    if (run.handleCancelled()) return run.cancelled(run.kept);
    run.breakAt = BreakPoint::kFileHandshake;
    return run.fail(hs::kInterrupted, run.kept, st.error().Text(), st.error());
  }
  auto hsReply = data.Read(common::DeadlineIn(kHandshakeReplyWait));
  if (!hsReply || hsReply->binary) {
    if (run.handleCancelled()) return run.cancelled(run.kept);
    // A receiver refuses a handshake by closing without a reply.
    if (!hsReply) run.breakAt = BreakPoint::kFileHandshake;
    return run.fail(hs::kInterrupted, run.kept, "File handshake failed",
                    common::Error("file channel handshake failed"));
  }
  {
    bool ok = false;
    std::int64_t offset = -1, chunk = 0;
    auto o = common::ParseJSONObject(hsReply->Text());
    if (!o || !common::ReadBoolField(*o, ksft::kKeyOK, ok) ||
        !common::ReadInt64Field(*o, ksft::kKeyAcceptedOffset, offset) ||
        !common::ReadInt64Field(*o, ksft::kKeyChunkSize, chunk) || !ok || offset != grant.acceptedOffset ||
        chunk != static_cast<std::int64_t>(ksft::kChunkSize)) {
      return run.fail(hs::kFailed, run.kept, "Receiver rejected /file channel",
                      common::Error("receiving device refused file channel"));
    }
  }
  return common::Ok();
}

}  // namespace

common::Status runAttempt(sendRun& run, std::string_view senderName, const TargetEndpoint& target,
                          const PinnedTLSConfig& tls, std::optional<WsConn>& control,
                          std::optional<WsConn>& data) {
  const Manifest& manifest = run.prepared.manifest;
  const auto port = static_cast<std::uint16_t>(target.Port);  // checked before preparing

  auto conn = DialWss(target.Host, port, "/ws", tls, common::DeadlineIn(kSendConnectTimeout));
  if (!conn) {
    run.breakAt = BreakPoint::kConnect;
    return common::Fail(conn.error().Wrap("could not connect to receiver"));
  }
  control = *conn;
  control->SetReadLimit(kControlReadLimit);
  CancelHookGuard abortControl(run.token, [c = *control] { WsConn(c).Abort(); });

  const std::map<std::string, std::string> binding = {
      {std::string(kbp::key::kTransferId), manifest.TransferID},
      {std::string(kbp::key::kManifestSha256), run.prepared.digest}};
  if (run.active) run.active->attachControl(*control, binding);
  const json::object bindingJSON = bindingObject(binding);

  if (auto st = introduce(run, *control, senderName, target); !st) return st;
  auto offer = rpcCall(run.token, *control, kbp::type::kFileOffer, ManifestToJSON(manifest));
  if (!offer) {
    run.breakAt = rpcBreak(offer.error());
    return common::Fail(offer.error());
  }
  if (auto st = awaitApproval(run, *control, bindingJSON); !st) return st;
  auto grant = requestGrant(run, *control, bindingJSON);
  if (!grant) return common::Fail(grant.error());

  auto dconn =
      DialWss(target.Host, port, ksft::kPath, tls, common::DeadlineIn(kSendConnectTimeout));
  if (!dconn) {
    run.breakAt = BreakPoint::kFileOpen;
    return run.fail(hs::kInterrupted, run.kept, dconn.error().Text(),
                    dconn.error().Wrap("could not open /file channel"));
  }
  data = *dconn;
  data->SetReadLimit(ksft::kSenderReadLimit);
  CancelHookGuard abortData(run.token, [c = *data] { WsConn(c).Abort(); });
  if (auto st = handshakeData(run, *data, *grant); !st) return st;
  run.streaming = true;
  if ((run.attempt > 0 || run.later) && run.hooks->resumed) {
    run.hooks->resumed(grant->acceptedOffset);
  }
  return streamItems(run, *data, grant->acceptedOffset);
}

void closeConnections(std::optional<WsConn>& control, std::optional<WsConn>& data) {
  if (data) {
    (void)data->Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
    data.reset();
  }
  if (control) {
    (void)control->Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
    control.reset();
  }
}

namespace {

// The outbound record as the send's first write makes it: what was prepared, to whom.
common::Status startRecord(sendRun& run, const TargetEndpoint& target) {
  auto recordID = common::NewUUIDv4();
  if (!recordID) return common::Fail(recordID.error());
  HistoryRecord& rec = run.record;
  rec.ID = std::move(*recordID);
  rec.Outbound = true;
  rec.PeerName = PeerLabel(target);
  rec.SessionID = run.prepared.manifest.TransferID;
  rec.TotalBytes = run.total;
  for (std::size_t i = 0; i < run.prepared.items.size(); ++i) {
    const Manifest& m = run.prepared.items[i].manifest;
    rec.Items.push_back(HistoryItem{m.TransferID, m.Kind, m.Name, m.SizeBytes,
                                    run.drafts[i].LocalPath, "", "", ""});
  }
  return common::Ok();
}

// Preparation, then the connections and everything on them; the connections are left open for
// the caller's ordered close.
common::Status prepareAndRun(sendRun& run, std::string_view senderName,
                             const TargetEndpoint& target, DigestCache* digests, std::optional<WsConn>& control,
                             std::optional<WsConn>& data) {
  run.report(SendPhase::Preparing, 0, 0, 0);
  // A port nothing can connect to is known before hashing possibly gigabytes.
  if (target.Port <= 0 || target.Port > 65535) {
    return common::Fail(common::Error("invalid port").Wrap("could not connect to receiver"));
  }
  auto prepared = buildPreparedManifest(run.token, run.drafts, digests);
  if (!prepared) return common::Fail(prepared.error());
  run.prepared = std::move(*prepared);
  if (EncodeManifest(run.prepared.manifest).size() > kMaxEncodedManifest) {
    return common::Fail("selection has too many paths; send fewer items or folders at once");
  }
  run.total = run.prepared.manifest.SizeBytes;
  if (auto st = startRecord(run, target); !st) return st;
  auto tls = PinnedClientTLSConfig(target.CertSHA256, run.clock);
  if (!tls) return common::Fail(tls.error());
  return runAttempts(run, senderName, target, *tls, control, data);
}

}  // namespace

namespace {

// The same prepared send from a ticket, in the record it wrote before. Until it reaches the
// receiver the ticket and the record stay as they were, so that it can be tried again.
common::Status resumeAndRun(sendRun& run, std::string_view senderName, const ResumeTicket& ticket,
                            const TargetEndpoint& target, std::optional<WsConn>& control,
                            std::optional<WsConn>& data) {
  const std::int64_t total = ticket.manifest.SizeBytes;
  run.report(SendPhase::Preparing, ticket.keptBytes, ticket.keptBytes, total);
  std::optional<HistoryRecord> record;
  if (run.history != nullptr) record = run.history->Find(ticket.historyID);
  if (!record || !record->Outbound || !record->Resumable(run.clock->NowMilli())) {
    return common::Fail(std::string(kNothingToResume));
  }
  run.record = std::move(*record);
  run.record.ResumableUntilMilli = 0;  // set again only if it breaks off again
  run.recordWritten = true;
  auto prepared = PreparedFromTicket(run.token, ticket);
  if (!prepared) {
    // A changed file is for good: the record no longer offers to send it on.
    if (!run.token.Fired()) {
      run.saveHistory(hs::kInterrupted, run.record.ConfirmedBytes, prepared.error().Text());
    }
    return common::Fail(prepared.error());
  }
  run.prepared = std::move(*prepared);
  run.total = total;
  run.drafts = ticket.Drafts();
  run.kept = ticket.keptBytes;
  run.later = true;
  run.keptUntilMilli = ticket.expiresAtMilli;
  // It said so when the send broke off; its next hello answer says whether it still does.
  run.receiverResumes = true;
  auto tls = PinnedClientTLSConfig(target.CertSHA256, run.clock);
  if (!tls) return common::Fail(tls.error());
  return runAttempts(run, senderName, target, *tls, control, data);
}

// One send from its set-up to its ordered close: `body` makes the attempts on the connections.
common::Status driveSend(
    const CancelToken& ctx, std::shared_ptr<ActiveSend> active, HistoryStore* history,
    const SendProgressFn& progress, std::shared_ptr<const common::Clock> clock,
    const SendHooks& hooks,
    const std::function<common::Status(sendRun&, std::optional<WsConn>&, std::optional<WsConn>&)>&
        body) {
  sendRun run;
  run.token = ctx.Child();
  run.active = std::move(active);
  run.history = history;
  run.progress = &progress;
  run.hooks = &hooks;
  run.clock = clock ? std::move(clock) : common::RealClock();
  if (run.active) {
    const CancelToken token = run.token;
    if (run.active->attachCancel([token] { token.Cancel(sendRun::cancelledError()); })) {
      run.token.Cancel(sendRun::cancelledError());
      return common::Fail(sendRun::cancelledError());
    }
  }

  std::optional<WsConn> control;
  std::optional<WsConn> data;
  const common::Status result = body(run, control, data);

  // Exit order: data channel, control channel, the polite cancel's grace, the token. After a
  // cancel the grace comes before the control channel closes: otherwise our close frame can
  // overtake the "transfer.cancel" the polite task is about to write, and the receiver never
  // hears why the send ended.
  if (data) {
    (void)data->Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
  }
  if (run.active && run.active->isCancelled()) run.active->waitGrace();
  if (control) {
    (void)control->Close(ksft::kCloseNormal, ksft::kReasonDone, common::DeadlineIn(kCloseWait));
  }
  if (run.active) {
    run.active->waitGrace();
    // A handle the caller keeps must not keep the closed connection (and its thread) alive.
    run.active->detachControl();
  }
  run.token.Cancel(sendRun::cancelledError());
  return result;
}

}  // namespace

common::Status SendItems(const CancelToken& ctx, std::shared_ptr<ActiveSend> active,
                         std::string_view senderName, const std::vector<DraftItem>& drafts,
                         HistoryStore* history, const TargetEndpoint& target,
                         const SendProgressFn& progress, std::shared_ptr<const common::Clock> clock,
                         DigestCache* digests, const SendHooks& hooks) {
  if (drafts.size() < kMinSendItems || drafts.size() > kMaxSendItems) {
    return common::Fail(fmt::format("select between 1 and {} items to send", kMaxSendItems));
  }
  if (drafts.size() >= 2 && !target.SupportsBatch) {
    return common::Fail("selected device only supports single-item transfers");
  }
  return driveSend(ctx, std::move(active), history, progress, std::move(clock), hooks,
                   [&](sendRun& run, std::optional<WsConn>& control, std::optional<WsConn>& data) {
                     run.drafts = drafts;
                     return prepareAndRun(run, senderName, target, digests, control, data);
                   });
}

common::Status ResumeItems(const CancelToken& ctx, std::shared_ptr<ActiveSend> active,
                           std::string_view senderName, const ResumeTicket& ticket,
                           HistoryStore* history, const TargetEndpoint& target,
                           const SendProgressFn& progress,
                           std::shared_ptr<const common::Clock> clock, const SendHooks& hooks) {
  return driveSend(ctx, std::move(active), history, progress, std::move(clock), hooks,
                   [&](sendRun& run, std::optional<WsConn>& control, std::optional<WsConn>& data) {
                     return resumeAndRun(run, senderName, ticket, target, control, data);
                   });
}

}  // namespace kestrava::quicktransfer
