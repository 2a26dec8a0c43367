// The send queue, the running send's phase, speed and status line, and its failure message.
#include "appmodel/send_controller.hpp"

#include <fmt/format.h>

#include "common/host_port.hpp"
#include "common/strings.hpp"
#include "kbp/catalogue.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/pairing/pinpair.hpp"
#include "quicktransfer/send/draft_item.hpp"

namespace kestrava::appmodel {

namespace {

// The text is fixed in the language current at the call; a status line stored earlier changes only
// when it is built again.
std::string message(std::string_view key, std::initializer_list<locales::Arg> args = {}) {
  return locales::FormatMessage(locales::CurrentLocale(), key, args);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view statusKeyFor(qt::SendState phase) {
  // kCompleted shares the sending text, since the final line comes from endStatus. The default
  // covers the phases before any data moves.
  switch (phase) {
    case qt::SendState::kSending:
    case qt::SendState::kCompleted: return "sendStatusSending";
    case qt::SendState::kWaiting: return "sendStatusWaiting";
    case qt::SendState::kReconnecting: return "sendStatusReconnecting";
    default: return "sendStatusPreparing";
  }
}

}  // namespace

// Typed information is tried before wording: cancellation, then the two RPC codes. An RPC error
// with another code still goes through the text search below.
std::string_view SendErrorKey(const common::Error* error) {
  if (!error) return "";
  if (error->IsCancelled()) return "sendStatusCancelled";
  if (const common::RPCCode* rpc = error->FindRPC()) {
    if (rpc->code == kbp::code::kRateLimited) return "errSendRateLimited";
    if (rpc->code == kbp::code::kPermissionDenied) return "errSendDeclined";
  }
  // The search words below are lower case, so the text has to be lowered before it is compared.
  const std::string text = common::ToLowerASCII(error->Text());
  auto any = [&](std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
      if (contains(text, p)) return true;
    return false;
  };
  // The order of these tests decides texts that hold several words: "connection timeout" matches
  // both "timeout" and "connect" and gives errSendExpired, because that test runs first.
  if (any({"declin", "reject"})) return "errSendDeclined";
  if (any({"cancel"})) return "sendStatusCancelled";
  if (any({"expired", "timeout", "deadline"})) return "errSendExpired";
  if (any({"rate"})) return "errSendRateLimited";
  // Both parts are needed; "unsupported" alone falls through to the later tests.
  if (contains(text, "unsupported") && any({"folder", "batch"})) return "errSendUnsupported";
  if (any({"connect", "dial", "eof", "reset"})) return "errSendOffline";
  return "errSendGeneric";
}

std::string formatSendError(std::string_view language, const common::Error* error) {
  const std::string_view key = SendErrorKey(error);
  if (key.empty()) return "";
  return locales::FormatMessage(language, key);
}

std::string_view PlatformIcon(std::string_view platform) {
  return platform == "Android" || platform == "iOS" || platform == "iPadOS" ? "smartphone"
                                                                           : "laptop";
}

std::int64_t QueueBytes(const std::vector<qt::DraftItem>& drafts) {
  std::int64_t sum = 0;
  for (const auto& d : drafts) sum += d.SizeBytes;
  return sum;
}

StageInput OutboundStageInput(const SendSnapshot& s) {
  StageInput in;
  std::int64_t sum = 0;
  for (const qt::DraftItem& d : s.items) {
    in.rows.push_back({d.ID, d.Kind, ItemLabel(d.Kind, d.TextBody, d.Name), d.SizeBytes, ""});
    sum += d.SizeBytes;
  }
  using St = qt::SendState;
  // Completion needs the success phase as well as no running send, so a fresh snapshot, still in
  // kPreparing, does not count as completed.
  in.completed = !s.sending && !s.failed && s.phase == St::kCompleted;
  in.transferring = s.sending && s.phase == St::kSending;
  in.preparing = s.sending && (s.phase == St::kPreparing || s.phase == St::kWaiting ||
                               s.phase == St::kResolving);
  in.active = s.sending;
  in.failed = s.failed;
  // The snapshot keeps the last attempt number after a reconnect succeeds, so it is passed on only
  // while reconnecting.
  in.attempt = s.sending && s.phase == St::kReconnecting ? s.attempt : 0;
  in.resumedAt = s.resumedAt;
  in.resumable = !s.sending && !s.resumeID.empty();
  // The items' sum stands in until a positive total is known.
  in.total = s.total > 0 ? s.total : sum;
  // A completed send shows its full total, whatever the last byte report was.
  in.confirmed = in.completed ? in.total
                              : OutboundShownBytes(s.accepted, s.sentBytes, in.total,
                                                   in.transferring);
  in.startedAt = s.startedAt;
  in.completedAt = s.completedAt;
  return in;
}

SendController::SendController(StartFn start, ResumeFn resume,
                               std::shared_ptr<const common::Clock> clock)
    : start_(std::move(start)), resume_(std::move(resume)), clock_(std::move(clock)) {}

std::string SendController::AddLocalPaths(const std::vector<std::string>& paths) {
  {
    // This early check saves the disk work when a send is already running; the lock is released
    // again before the loop.
    std::lock_guard lock(mu_);
    if (s_.sending) return "";
  }
  std::string toast;
  for (const std::string& path : paths) {
    {
      std::lock_guard lock(mu_);
      // The limit is tested before the path is examined, so a full queue does not cost a folder
      // walk.
      if (drafts_.size() >= kMaxDrafts) {
        toast = message("errDraftMaxItems");
        break;
      }
    }
    // Examining a path touches the disk (a folder is walked): never under the lock.
    auto draft = qt::PrepareDraftItem(path);
    // A path that fails is skipped and the rest are still tried; a later failure overwrites the
    // toast.
    if (!draft) {
      toast = draft.error().Text();
      continue;
    }
    std::lock_guard lock(mu_);
    // Both conditions are tested again because the lock was free during the examination: a send
    // may have started or another thread may have filled the queue. Drafts added earlier in the
    // batch stay.
    if (s_.sending) break;
    if (drafts_.size() >= kMaxDrafts) {
      toast = message("errDraftMaxItems");
      break;
    }
    drafts_.push_back(std::move(*draft));
    s_.status.clear();
  }
  return toast;
}

common::Status SendController::AddTextDraft(std::string_view text) {
  const std::string_view trimmed = common::TrimSpace(text);
  if (trimmed.empty()) return common::Fail(message("errTextEmpty"));
  // The limit counts bytes after trimming, not characters: 65,536 bytes pass and 65,537 are
  // refused.
  if (trimmed.size() > kMaxTextDraftBytes) return common::Fail(message("errTextTooLarge"));
  auto draft = qt::PrepareTextDraftItem(trimmed);
  if (!draft) return std::unexpected(draft.error());
  std::lock_guard lock(mu_);
  if (drafts_.size() >= kMaxDrafts) return common::Fail(message("errDraftMaxItems"));
  drafts_.push_back(std::move(*draft));
  // A text may be queued while a send runs: that send's status line stays.
  if (!s_.sending) s_.status.clear();
  return common::Ok();
}

void SendController::RemoveDraftAt(std::size_t index) {
  std::lock_guard lock(mu_);
  // An index past the end, such as a second click on a row already removed, does nothing.
  if (s_.sending || index >= drafts_.size()) return;
  drafts_.erase(drafts_.begin() + static_cast<std::ptrdiff_t>(index));
}

void SendController::ClearDrafts() {
  std::lock_guard lock(mu_);
  if (s_.sending) return;
  drafts_.clear();
  s_.status.clear();
}

// The caller must hold mu_: this writes shared state and does not lock, as the mutex is not
// recursive. The items arrive as a copy, so the queue itself survives until Ended reports success.
void SendController::begin(std::vector<qt::DraftItem> items, std::string targetName,
                           std::string status, bool pin) {
  const common::TimePoint now = clock_->Now();
  s_.items = std::move(items);
  // The total is taken from s_.items, since `items` has just been moved from.
  s_.total = QueueBytes(s_.items);
  s_.sending = s_.sessionVisible = true;
  s_.failed = false;
  s_.targetName = std::move(targetName);
  s_.phase = qt::SendState::kPreparing;
  s_.accepted = s_.sentBytes = 0;
  s_.speedBps = 0;
  s_.attempt = 0;
  s_.resumedAt = 0;
  s_.resumeID.clear();
  s_.startedAt = now;
  s_.completedAt.reset();
  s_.status = std::move(status);
  resolvingPin_ = pin;
  // Queue sends are the default; StartResume overrides this under the same lock.
  fromQueue_ = true;
  handle_ = {};
}

// Call this only after begin has succeeded. Callers leave the request's items empty, and they are
// filled here from the session, so the engine gets the same list the stage shows.
void SendController::launch(qt::SendRequest request) {
  {
    std::lock_guard lock(mu_);
    request.items = s_.items;
  }
  // The engine is called without the lock: it returns at once and reports by events.
  qt::SendHandle handle = start_(std::move(request));
  std::lock_guard lock(mu_);
  handle_ = std::move(handle);
}

void SendController::StartSendToPeer(const qt::NearbyPeer& peer) {
  {
    // The check and begin share one lock, so two quick clicks cannot both start a send.
    std::lock_guard lock(mu_);
    if (s_.sending || drafts_.empty()) return;
    begin(drafts_, peer.Name, message("sendStatusPreparing", {{"peer", std::string_view(peer.Name)}}),
          false);
  }
  launch({{}, qt::DirectTarget{peer.Host, peer.Port, peer.CertSHA256, peer.Name}, std::nullopt});
}

common::Status SendController::StartSendWithCode(std::string_view input) {
  const std::string_view trimmed = common::TrimSpace(input);
  // The prefix alone chooses the route: input with it must parse as an invitation, and everything
  // else is read as six digits.
  if (trimmed.starts_with(qt::kConnectionCodePrefix)) {
    auto parsed = qt::ParseInvitation(trimmed);
    if (!parsed) return common::Fail(message("errInvalidCode"));
    const std::string name = common::FormatHostPort(parsed->Host, parsed->Port);
    {
      std::lock_guard lock(mu_);
      // With a send running or nothing queued, a well-formed code does nothing and still returns
      // Ok.
      if (s_.sending || drafts_.empty()) return common::Ok();
      begin(drafts_, name, message("sendStatusPreparing", {{"peer", std::string_view(name)}}), false);
    }
    // The engine gets the whole trimmed code; the parsed form served only to validate it and to
    // name the target by host and port.
    launch({{}, qt::ConnectionCodeTarget{std::string(trimmed)}, std::nullopt});
    return common::Ok();
  }
  const qt::NormalizedPIN pin = qt::NormalizeSixDigits(trimmed);
  if (!pin.Valid) return common::Fail(message("errInvalidCode"));
  {
    std::lock_guard lock(mu_);
    if (s_.sending || drafts_.empty()) return common::Ok();
    // Until Follow supplies a peer name, the target is shown as the digits the user typed. The
    // `true` marks the PIN as unanswered.
    begin(drafts_, std::string(trimmed), message("labelConnecting") + "\u2026", true);
  }
  launch({{}, qt::PinTarget{pin.Text}, std::nullopt});
  return common::Ok();
}

bool SendController::StartResume(const qt::HistoryRecord& record) {
  // These drafts only feed the stage's rows and total. The engine gets nothing but the record's
  // ID.
  std::vector<qt::DraftItem> items;
  for (const qt::HistoryItem& i : record.Items) {
    qt::DraftItem d;
    d.ID = i.TransferID;
    d.Kind = i.Kind;
    d.Name = i.Name;
    d.SizeBytes = i.SizeBytes;
    items.push_back(std::move(d));
  }
  {
    std::lock_guard lock(mu_);
    if (s_.sending) return false;
    begin(std::move(items), record.PeerName,
          message("sendStatusPreparing", {{"peer", std::string_view(record.PeerName)}}), false);
    // This must be set under begin's lock, or a success would clear drafts that the resumed send
    // never took.
    fromQueue_ = false;
  }
  // As for a new send: the engine is called without the lock.
  qt::SendHandle handle = resume_(record.ID);
  std::lock_guard lock(mu_);
  handle_ = std::move(handle);
  return true;
}

void SendController::DropResume() {
  std::lock_guard lock(mu_);
  s_.resumeID.clear();
}

void SendController::Cancel() {
  qt::SendHandle handle;
  {
    std::lock_guard lock(mu_);
    if (!s_.sending) return;
    // The handle is copied so that Cancel runs without the lock, which Ended needs. `sending`
    // stays true until Ended arrives.
    handle = handle_;
  }
  handle.Cancel();
}

void SendController::DismissSendSession() {
  std::lock_guard lock(mu_);
  // A running send cannot be dismissed. The drafts are untouched, so a failed queue send can be
  // tried again.
  if (s_.sending) return;
  s_.sessionVisible = false;
  s_.status.clear();
  s_.failed = false;
  s_.resumeID.clear();
}

void SendController::Follow(const TransferEntry& send) {
  std::lock_guard lock(mu_);
  // Reports for inbound transfers, for other sends or after the end are dropped here.
  if (!s_.sending || send.direction != qt::Direction::kOutbound || handle_.ID() != send.key) return;
  // An entry without a send state counts as resolving, and so changes nothing below.
  const qt::SendState phase = send.sendState.value_or(qt::SendState::kResolving);
  // Finished phases are left to Ended, which alone closes the session.
  if (phase == qt::SendState::kResolving || qt::Finished(phase)) return;
  // A PIN or code answered: the device is named by its address from now on.
  if (resolvingPin_ && !send.peerName.empty()) s_.targetName = send.peerName;
  // Once a report gets past resolving, a later failure shows its own message instead of
  // errInvalidCode.
  resolvingPin_ = false;
  // The data phase begins: the stage's duration is measured from here, and a retry after a
  // broken connection does not begin it again.
  if (phase == qt::SendState::kSending && s_.phase != qt::SendState::kSending && send.attempt == 0)
    s_.startedAt = clock_->Now();
  // The phase is stored only after the start-time test above, which compares the old phase with
  // the new one.
  s_.phase = phase;
  s_.attempt = send.attempt;
  s_.resumedAt = send.resumedAt;
  s_.accepted = send.confirmedBytes;
  // After a break the model's figure goes back to what the receiver kept; it never goes back
  // within one connection.
  s_.sentBytes = send.attempt > 0 ? send.sentBytes : std::max(s_.sentBytes, send.sentBytes);
  // A report without a total keeps the figure that begin summed from the items.
  if (send.totalBytes > 0) s_.total = send.totalBytes;
  if (phase == qt::SendState::kSending || phase == qt::SendState::kReconnecting)
    s_.speedBps = send.bytesPerSecond;
  // Built last, because it uses the target name and phase settled above.
  s_.status = message(statusKeyFor(phase), {{"peer", std::string_view(s_.targetName)},
                                            {"attempt", static_cast<std::int64_t>(send.attempt)}});
}

void SendController::Ended(std::string_view sendID, const common::Error* error,
                           std::string_view resumeID) {
  std::lock_guard lock(mu_);
  // The first outcome clears `sending`, so a repeated one for the same send is ignored.
  if (!s_.sending || handle_.ID() != sendID) return;
  const common::TimePoint now = clock_->Now();
  s_.sending = false;
  handle_ = {};
  s_.completedAt = now;
  // The flag is copied before it is reset below, because endStatus needs it now and again on each
  // Retranslate.
  endedAsPin_ = resolvingPin_;
  endError_.reset();
  if (error) {
    // A copy is kept so that the message can be rebuilt in another language after the caller's
    // error is gone.
    endError_ = *error;
    s_.failed = true;
    s_.resumeID = std::string(resumeID);
  } else {
    s_.failed = false;
    s_.phase = qt::SendState::kCompleted;
    // The last report may have fallen short of the total, so success sets both figures to it.
    s_.accepted = s_.sentBytes = s_.total;
    const double secs = s_.startedAt
                            ? std::chrono::duration<double>(now - *s_.startedAt).count()
                            : 0;
    // The final speed is the average since startedAt: 50,000,000 bytes in 4 seconds give
    // 12,500,000 per second. At 0.05 seconds or less the quotient would mean little, so the last
    // reported speed stays.
    if (secs > 0.05 && s_.total > 0) s_.speedBps = static_cast<double>(s_.total) / secs;
    // A resumed send took nothing from the queue: what the user queued meanwhile stays.
    if (fromQueue_) drafts_.clear();
  }
  // endStatus reads the end error and the PIN flag, so both must be set before this call.
  s_.status = endStatus();
  resolvingPin_ = false;
}

// Called with mu_ held by Ended and Retranslate. It reads only stored state, so it can be repeated
// after a language change.
std::string SendController::endStatus() const {
  if (!endError_) {
    return message("sendStatusCompleted", {{"count", static_cast<std::int64_t>(s_.items.size())},
                                           {"peer", std::string_view(s_.targetName)}});
  }
  // A PIN that no receiver answered is an unusable code, whatever the lookup said.
  if (endedAsPin_ && !endError_->IsCancelled()) return message("errInvalidCode");
  return formatSendError(locales::CurrentLocale(), &*endError_);
}

void SendController::Retranslate() {
  std::lock_guard lock(mu_);
  // Only a finished session still on show is rewritten; without completedAt there is no outcome to
  // describe.
  if (s_.sending || !s_.sessionVisible || !s_.completedAt) return;
  s_.status = endStatus();
}

std::string SendController::CurrentSendID() const {
  std::lock_guard lock(mu_);
  return s_.sending ? handle_.ID() : std::string();
}

std::vector<qt::DraftItem> SendController::Drafts() const {
  // Drafts and Snapshot return copies made under the lock, so callers can read them while a send
  // goes on.
  std::lock_guard lock(mu_);
  return drafts_;
}

SendSnapshot SendController::Snapshot() const {
  std::lock_guard lock(mu_);
  return s_;
}

}  // namespace kestrava::appmodel
