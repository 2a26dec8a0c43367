// The Send screen's actions: every one goes through the send controller or the engine link, and
// every change is copied into the properties QML binds to.
#include "desktop/send_screen.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include "appmodel/app_model.hpp"
#include "appmodel/history_view.hpp"
#include "common/format_bytes.hpp"
#include "common/strings.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/item_kind_role.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/transfer_stage_view.hpp"
#include "quicktransfer/history/history_record.hpp"
#include "quicktransfer/pairing/invitation.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;

// Keeps the Send screen's QML properties in step with the send controller, the app model and the
// engine. User actions call the controller or the engine, and those that change what is shown
// mostly finish with update(), which rebuilds drafts, peers and stage and signals what differs.
// Engine batches arrive in onEvents, which passes the current send's progress and end to the
// controller for the next update() to show. Local paths take a longer way: a worker thread adds
// them and posts the result back. Modal state is kept apart, with one shared signal.
SendScreenState::SendScreenState(ScreenContext& ctx)
    : ctx_(ctx),
      controller_([&ctx](qt::SendRequest r) { return ctx.engine().Send(std::move(r)); },
                  [&ctx](std::string_view historyID) {
                    return ctx.engine().ResumeSend(std::string(historyID));
                  },
                  std::make_shared<common::SystemClock>()) {
  // With one thread, batches of paths are added one after another, in the order they were started.
  pathWorker_.setMaxThreadCount(1);
  ctx.onEngineEvents([this](const std::vector<qt::EngineEvent>& events) { onEvents(events); });
  connect(&ctx, &ScreenContext::redrawn, this, &SendScreenState::update);
  connect(&ctx, &ScreenContext::languageChanged, this, [this] {
    controller_.Retranslate();
    update();
  });
  update();
}

// A running job uses controller_ and this, so both must stay alive until it is done. Results
// already posted to this object are dropped by Qt once it is destroyed.
SendScreenState::~SendScreenState() { pathWorker_.waitForDone(); }

// The current send's id is read once, before the loop, and ends of inbound or other outbound
// transfers are skipped. Without a current send the whole batch is ignored.
void SendScreenState::onEvents(const std::vector<qt::EngineEvent>& events) {
  const std::string current = controller_.CurrentSendID();
  if (current.empty()) return;
  // The model has taken the whole batch: the send's figures are its latest ones.
  if (const appmodel::TransferEntry* send = ctx_.model().FindTransfer(qt::Direction::kOutbound, current)) {
    controller_.Follow(*send);
  }
  for (const qt::EngineEvent& event : events) {
    if (const auto* end = std::get_if<qt::TransferEnded>(&event);
               end && end->direction == qt::Direction::kOutbound && end->id == current) {
      const bool ok = end->state == qt::HistoryState::kCompleted;
      std::optional<common::Error> error = end->error;
      // An unsuccessful end may carry just a reason. It is turned into an error here because the
      // call to Ended dereferences the optional whenever ok is false.
      if (!ok && !error) error = common::Error(end->reason);
      std::string resumeID;
      // A resume id is passed on just for an interrupted send whose history record is still
      // resumable now; otherwise it stays empty and no resume is offered.
      if (end->state == qt::HistoryState::kInterrupted && !end->historyID.empty()) {
        if (auto record = resumableRecord(end->historyID)) resumeID = record->ID;
      }
      controller_.Ended(end->id, ok ? nullptr : &*error, resumeID);
      // Taken after Ended, so the toast shows the status the controller settled on, and appears if
      // the controller counts the send as failed.
      const appmodel::SendSnapshot s = controller_.Snapshot();
      if (s.failed) toast(QString::fromStdString(s.status));
    }
  }
}

std::optional<qt::HistoryRecord> SendScreenState::resumableRecord(const std::string& historyID) const {
  // The engine answers from memory: no disk is read here.
  std::optional<qt::HistoryRecord> record = ctx_.engine().FindHistoryRecord(historyID);
  if (!record || !appmodel::historyRecordResumable(*record, QDateTime::currentMSecsSinceEpoch(), false)) {
    return std::nullopt;
  }
  return record;
}

// The record is looked up and checked again at this moment, since an offer made earlier may have
// expired. False means that the check or the controller refused, and nothing was refreshed.
bool SendScreenState::resumeRecord(const QString& historyID) {
  const std::optional<qt::HistoryRecord> record = resumableRecord(historyID.toStdString());
  if (!record || !controller_.StartResume(*record)) return false;
  update();
  return true;
}

// Does nothing without a resume id. If the resume is refused, the offer is dropped and the stage
// redrawn without it.
void SendScreenState::resumeSend() {
  const std::string id = controller_.Snapshot().resumeID;
  if (id.empty() || resumeRecord(QString::fromStdString(id))) return;
  // Its time ran out while the stage showed it.
  controller_.DropResume();
  update();
}

// Rebuilds the rows and the stage from scratch but signals only differences, so it can run after
// every redraw without disturbing QML.
void SendScreenState::update() {
  const std::vector<qt::DraftItem> drafts = controller_.Drafts();
  const appmodel::SendSnapshot s = controller_.Snapshot();

  QVariantList draftRows;
  for (const qt::DraftItem& d : drafts) {
    draftRows.append(QVariantMap{
        {"id", QString::fromStdString(d.ID)},
        {"kind", ItemKindRole(d.Kind)},
        {"label", QString::fromStdString(appmodel::ItemLabel(d.Kind, d.TextBody, d.Name))},
        {"sizeText", QString::fromStdString(common::FormatBytes(d.SizeBytes))},
    });
  }
  const QString header = ctx_.t("queueReadyHeader",
                        {{"count", static_cast<int>(drafts.size())},
                         {"size", QString::fromStdString(
                                      common::FormatBytes(appmodel::QueueBytes(drafts)))}});
  const bool rowsChanged = drafts_.setRows(std::move(draftRows));
  // The header is compared on its own because a language change can alter it while the rows stay
  // equal.
  if (rowsChanged || header != queueHeader_) {
    queueHeader_ = header;
    emit draftsChanged();
  }

  QVariantList peerRows;
  for (const qt::NearbyPeer& p : ctx_.model().Nearby()) {
    const bool trusted = ctx_.model().IsTrusted(p.CertSHA256);
    peerRows.append(QVariantMap{
        {"id", QString::fromStdString(p.ID)},
        {"name", QString::fromStdString(p.Name)},
        {"platform", QString::fromStdString(p.Platform)},
        {"icon", QString::fromUtf8(appmodel::PlatformIcon(p.Platform).data())},
        {"trusted", trusted},
        {"hasCert", !p.CertSHA256.empty()},
    });
  }

  peers_.setRows(std::move(peerRows));

  // The stage outlasts the sending itself for as long as the snapshot keeps the session visible.
  // When hidden, the map stays empty, which also clears the old stage.
  const bool visible = s.sending || s.sessionVisible;
  QVariantMap stage;
  if (visible) {
    // A name of blanks alone trims to nothing and is shown as "Device".
    const std::string peer(common::TrimSpace(s.targetName));
    StageHeading heading{QStringLiteral("outbound"), true,
                         ctx_.t("historySentTo",
                                {{"peer", QString::fromStdString(peer.empty() ? "Device" : peer)}}),
                         QString::fromStdString(s.status)};
    stage = StageMap(ctx_, heading, appmodel::OutboundStageInput(s), s.speedBps);
  }
  // Empty unless a send is running, so a final status appears in the stage but not as busy text.
  const QString busy = s.sending ? QString::fromStdString(s.status) : QString();
  if (visible != stageVisible_ || stage != stage_ || s.sending != sending_ || busy != busyText_) {
    stageVisible_ = visible;
    stage_ = std::move(stage);
    sending_ = s.sending;
    busyText_ = busy;
    emit stageChanged();
  }
}

void SendScreenState::toast(const QString& text) { ctx_.pushToast(text.toStdString()); }

const qt::NearbyPeer* SendScreenState::findPeer(const QString& id) const {
  const std::string key = id.toStdString();
  for (const qt::NearbyPeer& p : ctx_.model().Nearby())
    if (p.ID == key) return &p;
  return nullptr;
}

// pathBatches_ counts the batches still being added. It goes up here and down in the posted
// callback: two quick drops take it from 0 to 1 to 2, then back to 1 and 0 as they finish. A list
// of empty paths starts no batch.
void SendScreenState::addLocalPaths(const QStringList& paths) {
  std::vector<std::string> list;
  for (const QString& p : paths)
    if (!p.isEmpty()) list.push_back(p.toStdString());
  if (list.empty()) return;
  ++pathBatches_;
  emit draftsChanged();
  pathWorker_.start([this, list = std::move(list)] {
    std::string error = controller_.AddLocalPaths(list);
    // Posted to this object's own thread, because the counter, the signals and the bound
    // properties belong there and not on the worker.
    QMetaObject::invokeMethod(this, [this, error = std::move(error)] {
      --pathBatches_;
      emit draftsChanged();
      if (!error.empty()) toast(QString::fromStdString(error));
      update();
    }, Qt::QueuedConnection);
  });
}

// Paths win: a drop carrying both files and text adds the files alone. Text is trimmed just for
// the blank test and is added with its outer spaces, unlike pasted text, which is added trimmed.
void SendScreenState::dropped(const QStringList& paths, const QString& text) {
  if (!paths.isEmpty()) {
    addLocalPaths(paths);
    return;
  }
  if (text.trimmed().isEmpty()) return;
  if (auto r = controller_.AddTextDraft(text.toStdString()); !r) {
    toast(QString::fromStdString(r.error().Text()));
  }
  update();
}

void SendScreenState::pasteClipboard() {
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  if (text.isEmpty()) {
    toast(ctx_.t("toastClipboardEmpty"));
    return;
  }
  if (auto r = controller_.AddTextDraft(text.toStdString()); !r) {
    toast(QString::fromStdString(r.error().Text()));
  }
  update();
}

void SendScreenState::removeDraft(int index) {
  // A negative index would turn into a huge position in the unsigned cast below.
  if (index < 0) return;
  controller_.RemoveDraftAt(static_cast<std::size_t>(index));
  update();
}

void SendScreenState::clearDrafts() {
  controller_.ClearDrafts();
  update();
}

void SendScreenState::refreshPeers() {
  ctx_.engine().RefreshDiscovery();
  toast(ctx_.t("toastScanning"));
}

void SendScreenState::useCode() {
  if (controller_.Drafts().empty()) {
    openSelectFirst({});
    return;
  }
  const QString clip = QGuiApplication::clipboard()->text().trimmed();
  const QString prefix = QString::fromUtf8(qt::kConnectionCodePrefix.data(),
                                           static_cast<int>(qt::kConnectionCodePrefix.size()));
  // A code copied from the receiving device fills the field, but never replaces typing.
  if (clip.toUtf8().size() > 17 && clip.startsWith(prefix) && sendCodeInput_.isEmpty()) {
    sendCodeInput_ = clip;
  }
  setSendCodeOpen(true);
  // The setter stays silent when the modal is already open, so this signal is what announces a
  // newly filled field in that case.
  emit modalsChanged();
}

void SendScreenState::sendToPeer(const QString& peerID) {
  // The peer is copied before it is handed on, so the send does not lean on the pointer from
  // findPeer.
  if (const qt::NearbyPeer* peer = findPeer(peerID)) sendToNearby(qt::NearbyPeer(*peer));
}

// Takes the peer itself rather than an id. With no drafts nothing is sent, and the select-first
// modal opens with the peer's name as its target.
void SendScreenState::sendToNearby(const qt::NearbyPeer& peer) {
  if (controller_.Drafts().empty()) {
    openSelectFirst(QString::fromStdString(peer.Name));
    return;
  }
  controller_.StartSendToPeer(peer);
  update();
}

void SendScreenState::openSelectFirst(const QString& target) {
  selectFirstTarget_ = target;
  setSelectFirstOpen(true);
  // Needed when the modal is already open and just the target changes, since the setter then emits
  // nothing.
  emit modalsChanged();
}

void SendScreenState::toggleTrust(const QString& peerID) {
  const qt::NearbyPeer* peer = findPeer(peerID);
  // Trust is keyed by the certificate hash, so a peer without one cannot be toggled.
  if (!peer || peer->CertSHA256.empty()) return;
  const QVariantMap name{{"name", QString::fromStdString(peer->Name)}};
  // Trust changes report no errors to the user; the toast says what was asked.
  if (ctx_.model().IsTrusted(peer->CertSHA256)) {
    (void)ctx_.engine().UntrustPeer(peer->CertSHA256);
    toast(ctx_.t("toastDeviceUntrusted", name));
  } else {
    (void)ctx_.engine().TrustPeer(peer->CertSHA256, peer->Name, peer->Platform);
    toast(ctx_.t("toastDeviceTrusted", name));
  }
  update();
}

// On a refusal the text and the modal stay as they are, so the user can correct the input. On
// success both fields are reset directly, and one signal covers them.
bool SendScreenState::confirmText() {
  if (auto r = controller_.AddTextDraft(textDraftInput_.toStdString()); !r) {
    toast(QString::fromStdString(r.error().Text()));
    return false;
  }
  textDraftInput_.clear();
  textModalOpen_ = false;
  emit modalsChanged();
  update();
  return true;
}

// Keeps the typed code and the open modal when the controller refuses the code, as confirmText
// does with its text.
bool SendScreenState::confirmCode() {
  if (auto r = controller_.StartSendWithCode(sendCodeInput_.toStdString()); !r) {
    toast(QString::fromStdString(r.error().Text()));
    return false;
  }
  sendCodeInput_.clear();
  sendCodeOpen_ = false;
  emit modalsChanged();
  update();
  return true;
}

// Refreshes nothing itself; the changed state shows at the next update().
void SendScreenState::cancelSend() { controller_.Cancel(); }

void SendScreenState::dismissSession() {
  controller_.DismissSendSession();
  update();
}

void SendScreenState::setTextModalOpen(bool on) {
  // Equal values return early here and in the setters below, so QML writing back a value it was
  // just given causes no further signal.
  if (on == textModalOpen_) return;
  textModalOpen_ = on;
  emit modalsChanged();
}
void SendScreenState::setSendCodeOpen(bool on) {
  if (on == sendCodeOpen_) return;
  sendCodeOpen_ = on;
  emit modalsChanged();
}
void SendScreenState::setSelectFirstOpen(bool on) {
  if (on == selectFirstOpen_) return;
  selectFirstOpen_ = on;
  emit modalsChanged();
}
void SendScreenState::setTextDraftInput(const QString& s) {
  if (s == textDraftInput_) return;
  textDraftInput_ = s;
  emit modalsChanged();
}
void SendScreenState::setSendCodeInput(const QString& s) {
  if (s == sendCodeInput_) return;
  sendCodeInput_ = s;
  emit modalsChanged();
}

}  // namespace kestrava::desktop
