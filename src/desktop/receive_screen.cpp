// The Receive screen's state and actions.
#include "desktop/receive_screen.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <filesystem>

#include "appmodel/app_model.hpp"
#include "appmodel/offer_sheet.hpp"
#include "appmodel/receive_layout.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/http_url.hpp"
#include "desktop/item_kind_role.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/stage_looks.hpp"
#include "desktop/transfer_stage_view.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;
namespace am = appmodel;

namespace {

// Turns the app model into rows and properties for the Receive screen and carries the user's
// actions back to the engine. A redraw or a language change runs update, which rebuilds stages,
// peers, offers, texts and network details from the model. Accepting or declining goes to the
// engine first, touches the model only on success and then asks for a redraw. Trust ticks live
// here, in trustChoice_, until the user decides or the offer leaves the list. Connection codes are
// issued on a pool thread and come back to this object's thread through a queued call.
QString q(const std::string& s) { return QString::fromStdString(s); }

QVariantList qrRows(const qt::QRMatrix& matrix) {
  QVariantList rows;
  for (const auto& row : matrix.Modules) {
    QVariantList r;
    for (bool dark : row) r.append(dark);
    // Wrapped in a QVariant because appending a bare QVariantList would add its elements one by
    // one and flatten the matrix into a single row.
    rows.append(QVariant(r));
  }
  return rows;
}

}  // namespace

// The hour and minute are in the system's local time zone, which is what fromMSecsSinceEpoch uses
// by default.
QString ReceivedTimeLabel(std::int64_t unixMillis) {
  return QDateTime::fromMSecsSinceEpoch(unixMillis).toString(QStringLiteral("HH:mm"));
}

ReceiveScreen::ReceiveScreen(ScreenContext& ctx, RadarHandler onRadarPeer, QObject* parent)
    : QObject(parent), ctx_(ctx), onRadarPeer_(std::move(onRadarPeer)) {
  // Issuing a code goes through runner_, so the engine call runs on the pool and does not hold up
  // the window.
  runner_ = [this](std::function<void()> job) { pool_.start(std::move(job)); };
  ctx_.onEngineEvents([this](const std::vector<qt::EngineEvent>& events) {
    // A decision the engine took back (the folder changed since the offer was shown): say why.
    for (const qt::EngineEvent& e : events)
      if (const auto* arrived = std::get_if<qt::OfferArrived>(&e); arrived && !arrived->refusal.empty())
        ctx_.pushToast(arrived->refusal);
  });
  connect(&ctx_, &ScreenContext::redrawn, this, &ReceiveScreen::update);
  connect(&ctx_, &ScreenContext::languageChanged, this, &ReceiveScreen::update);
  update();
}

// Pool jobs hold this object's pointer and the engine's, so destruction waits until the last job
// has ended.
ReceiveScreen::~ReceiveScreen() { pool_.waitForDone(); }

QString ReceiveScreen::msg(const char* key, const QVariantMap& args) const {
  return ctx_.t(QString::fromLatin1(key), args);
}

void ReceiveScreen::update() {
  const am::AppModel& model = ctx_.model();
  const std::vector<qt::ReceiveSessionView>& running = model.Receiving();
  const std::optional<qt::ReceiveSessionView>& summary = model.ReceiveSummary();
  const auto view = am::ReceiveViewFor(model.Offers().size(), running.size(), summary.has_value());
  QVariantList stages;
  const auto stageOf = [this](const qt::ReceiveSessionView& v) {
    const QString sid = q(v.SessionID);
    const QString dir = QString::fromStdString(v.ReceiveDir.string());
    return QVariantMap{
        {"sessionID", sid}, {"receiveDir", dir}, {"stage", InboundStageMap(ctx_, sid, dir, v.ResumedAt)}};
  };
  for (const qt::ReceiveSessionView& v : running) stages.append(stageOf(v));
  // A finished session's summary is shown only when nothing is running: two running sessions and a
  // summary give two stages, no running session and a summary give one.
  if (running.empty() && summary) stages.append(stageOf(*summary));
  stages_.setRows(std::move(stages));
  // The views tell two states apart: kReady, and progress for whatever else ReceiveViewFor
  // returns.
  const QString viewName = view == am::ReceiveView::kReady ? QStringLiteral("ready") : QStringLiteral("progress");
  const bool scrolls = am::ReceiveBodyScrolls(model.Texts().size(), model.Offers().size());
  const bool live = model.Network().ok;
  const QString name = q(model.Settings().DeviceName);
  // One signal covers all four values, so they are all stored before it goes out and a slot
  // reading them sees a matching set.
  if (viewName != view_ || scrolls != bodyScrolls_ || live != live_ || name != deviceName_) {
    view_ = viewName;
    bodyScrolls_ = scrolls;
    live_ = live;
    deviceName_ = name;
    emit layoutChanged();
  }

  QVariantList peers;
  // Keeps the model's order, because radarPeerClicked uses the row's index to look the peer up in
  // the same list.
  for (const qt::NearbyPeer& p : model.Nearby()) {
    peers.append(QVariantMap{{"ID", q(p.ID)},
                             {"Name", q(p.Name)},
                             {"Sub", q(p.Platform)},
                             {"Icon", QString::fromUtf8(am::PeerIconFor(p.Platform))},
                             {"Trusted", model.IsTrusted(p.CertSHA256)}});
  }
  if (peers != peers_) {
    peers_ = peers;
    emit peersChanged();
  }
  updateOffers();
  updateTexts();
  updateInfo();
}

void ReceiveScreen::updateOffers() {
  // Choices of offers that left the list are not read again.
  std::erase_if(trustChoice_, [this](const auto& kv) { return !ctx_.model().FindOffer(kv.first); });
  QVariantList offers;
  for (const am::OfferEntry& entry : ctx_.model().Offers()) {
    const qt::PendingOffer& o = entry.offer;
    const bool conflicts = !o.Conflicts.empty();
    const am::OfferItemList items = am::OfferItems(o.Manifest);
    QVariantList rows;
    for (const am::OfferItemRow& r : items.rows) {
      // A text item gets a fixed translated label instead of its name.
      const QString label = r.kind == qt::ItemKind::kText ? msg("btnEnterText") : q(r.name);
      rows.append(QVariantMap{{"kind", ItemKindRole(r.kind)}, {"label", label}, {"size", q(common::FormatBytes(r.sizeBytes))}});
    }
    // The same call with the same inputs as in accept, so the label on the button matches the
    // decision that is sent.
    const am::AcceptAction accept = am::AcceptActionFor(conflicts, o.CanReplaceAll, entry.choice);
    const auto control = am::ConflictControlFor(conflicts, o.CanReplaceAll);
    const auto trust = trustChoice_.find(o.SessionID);
    // The choice is 1 for replace and 0 for keep both, the numbers setConflictChoice takes back
    // from the view. An offer with no entry in trustChoice_ shows unticked.
    offers.append(QVariantMap{
        {"sessionID", q(o.SessionID)},
        {"title", msg("incomingWantsToSend", {{"sender", q(o.SenderName)}})},
        {"summary", msg("incomingSummary", {{"count", qlonglong(items.itemCount)},
                                           {"size", q(common::FormatBytes(o.Manifest.SizeBytes))}})},
        {"rows", rows},
        {"moreText", items.moreCount > 0 ? msg("incomingMoreItems", {{"count", qlonglong(items.moreCount)}}) : QString()},
        {"conflictsText", conflicts ? msg("incomingConflictsCount", {{"count", qlonglong(o.Conflicts.size())}}) : QString()},
        {"conflictControl", ConflictLookOf(control)},
        {"choice", entry.choice == qt::ConflictDecision::kReplace ? 1 : 0},
        {"keepBothPill", am::ShowsKeepBothPill(conflicts, entry.choice)},
        {"showTrust", am::ShowsTrustCheckbox(o.SenderCertSHA256, ctx_.model().IsTrusted(o.SenderCertSHA256))},
        {"trustTicked", trust != trustChoice_.end() && trust->second},
        {"acceptLabel", msg(std::string(accept.labelKey).c_str())},
        {"resumeText", q(am::OfferResumeLine(ctx_.language().toStdString(), o))},
    });
  }
  offers_.setRows(std::move(offers));
}

void ReceiveScreen::updateTexts() {
  QVariantList texts;
  for (const qt::ReceivedText& t : ctx_.model().Texts()) {
    const QString body = q(t.Text);
    texts.append(QVariantMap{{"id", q(t.ID)},
                             {"sender", q(t.SenderName)},
                             {"time", ReceivedTimeLabel(common::UnixMilli(t.ReceivedAt))},
                             {"text", body},
                             {"link", extractFirstHTTPURL(body)}});
  }
  texts_.setRows(std::move(texts));
}

void ReceiveScreen::updateInfo() {
  const qt::LANStatusInfo& lan = ctx_.model().Network();
  const std::filesystem::path& dir = ctx_.model().ReceiveFolder();
  const QString address = lan.address.empty() ? msg("modalNotConnected") : q(lan.address);
  const QString port = QString::number(ctx_.engine().ReceiverPort());
  const QString receiveDir = QString::fromStdString(dir.string());
  const QString dirName = QString::fromStdString(dir.filename().string());
  // The values are compared as displayed, so a change of language while not connected also counts,
  // since the address then holds a translated text.
  if (address != lanAddress_ || port != port_ || receiveDir != receiveDir_ || dirName != receiveDirName_) {
    lanAddress_ = address;
    port_ = port;
    receiveDir_ = receiveDir;
    receiveDirName_ = dirName;
    emit infoChanged();
  }
}

// Index 1 means replace and any other value keep both, so an unexpected index does not choose
// replacing. The rows are rebuilt after a failure too, from the choice the model still holds.
void ReceiveScreen::setConflictChoice(const QString& sessionID, int index) {
  const auto status =
      ctx_.model().SetChoice(sessionID.toStdString(), index == 1 ? qt::ConflictDecision::kReplace
                                                                 : qt::ConflictDecision::kKeepBoth);
  if (!status) ctx_.pushToast(status.error().Text());
  updateOffers();
}

void ReceiveScreen::setTrustChoice(const QString& sessionID, bool ticked) {
  // Kept outside the model and read again by updateOffers, so the tick survives the rebuilding of
  // the rows.
  trustChoice_[sessionID.toStdString()] = ticked;
  updateOffers();
}

void ReceiveScreen::accept(const QString& sessionID) {
  const std::string id = sessionID.toStdString();
  const am::OfferEntry* entry = ctx_.model().FindOffer(id);
  if (!entry) return;
  // A copy, because entry points into the model and the sender's name and certificate hash are
  // still needed after OfferDecided.
  const qt::PendingOffer offer = entry->offer;
  const am::AcceptAction action = am::AcceptActionFor(!offer.Conflicts.empty(), offer.CanReplaceAll, entry->choice);
  const auto ticked = trustChoice_.find(id);
  const bool trust = am::TrustsOnAccept(ticked != trustChoice_.end() && ticked->second, offer.SenderCertSHA256);
  // The tick is used up before the engine answers. If Approve fails, the offer comes back unticked
  // while the conflict choice, which the model holds, is untouched.
  trustChoice_.erase(id);
  // The manifest hash goes along with the id, so the approval names the very manifest the user was
  // shown.
  const auto status = ctx_.engine().Approve(id, offer.ManifestSHA256, action.decision);
  if (!status) {
    ctx_.pushToast(status.error().Text());
    updateOffers();
    return;
  }
  ctx_.model().OfferDecided(id);
  // Trust is given only after the approval went through; a refused approval has already returned
  // above.
  if (trust) {
    (void)ctx_.engine().TrustPeer(offer.SenderCertSHA256, offer.SenderName, "");  // the toast shows anyway
    ctx_.pushToast(msg("toastDeviceTrusted", {{"name", q(offer.SenderName)}}).toStdString());
  }
  ctx_.requestRedraw();
}

void ReceiveScreen::decline(const QString& sessionID) {
  const std::string id = sessionID.toStdString();
  trustChoice_.erase(id);
  // On failure the model is not told, so the offer stays in the list and can be decided again.
  const auto status = ctx_.engine().Reject(id);
  if (!status) {
    ctx_.pushToast(status.error().Text());
    updateOffers();
    return;
  }
  ctx_.model().OfferDecided(id);
  ctx_.requestRedraw();
}

void ReceiveScreen::cancelReceive(const QString& sessionID) {
  ctx_.engine().CancelReceive(sessionID.toStdString());
  ctx_.requestRedraw();
}

void ReceiveScreen::dismissSummary() {
  ctx_.engine().DismissReceiveSummary();
  ctx_.requestRedraw();
}

void ReceiveScreen::dismissText(const QString& id) {
  ctx_.engine().DismissText(id.toStdString());
  // The rows are built from the model's texts, so dropping the text in the engine alone would not
  // remove it from them.
  ctx_.model().DismissText(id.toStdString());
  ctx_.requestRedraw();
}

void ReceiveScreen::openLink(const QString& id) {
  const qt::ReceivedText* text = ctx_.model().FindText(id.toStdString());
  if (!text) return;
  // Extracted again from the stored text by the function that filled the row, so the view passes
  // just an id and both give the same link.
  const QString url = extractFirstHTTPURL(q(text->Text));
  if (url.isEmpty()) return;
  emit linkOpened(url);
  // The signal above goes out either way; the system's browser is asked only when the context is
  // live.
  if (ctx_.isLive()) QDesktopServices::openUrl(QUrl(url));
}

void ReceiveScreen::copyText(const QString& id) {
  const qt::ReceivedText* text = ctx_.model().FindText(id.toStdString());
  if (!text) return;
  QGuiApplication::clipboard()->setText(q(text->Text));
  ctx_.pushToast(msg("toastCopied").toStdString());
}

void ReceiveScreen::openConnectionCodeModal() {
  // Every opening asks for a fresh bundle; a slower earlier answer is dropped.
  const int serial = ++codeSerial_;
  // Fetched on the calling thread, so the job does not have to go through ctx_ from the pool.
  EngineLink* engine = &ctx_.engine();
  runner_([this, serial, engine] {
    QString code, pin, error;
    QVariantList qr;
    auto bundle = engine->IssueConnectionBundle();
    if (!bundle) {
      error = q(bundle.error().Text());
    } else {
      code = q(bundle->Code);
      pin = q(bundle->DisplayPIN);
      // If no matrix can be built, the modules stay empty and the code and PIN are still delivered
      // without an error.
      if (auto matrix = EngineLink::BuildQRMatrix(bundle->Code)) qr = qrRows(*matrix);
    }
    // The members are changed on this object's thread alone, so the results travel by value in a
    // queued call and codeIssued stores them there.
    QMetaObject::invokeMethod(
        this, [this, serial, code, pin, qr, error] { codeIssued(serial, code, pin, qr, error); },
        Qt::QueuedConnection);
  });
}

void ReceiveScreen::codeIssued(int serial, const QString& code, const QString& pin, const QVariantList& qr,
                               const QString& error) {
  // With two quick openings the serials are 1 and 2 and codeSerial_ is 2, so the answer to 1 is
  // dropped even if it arrives last.
  if (serial != codeSerial_) return;
  generatedCode_ = code;
  pinDisplay_ = pin;
  qrModules_ = qr;
  codeError_ = error;
  // Opens after a failure too; the code, PIN and modules are then empty and codeError_ holds the
  // reason.
  codeModalOpen_ = true;
  emit codeChanged();
}

void ReceiveScreen::closeCodeModal() {
  if (!codeModalOpen_) return;
  codeModalOpen_ = false;
  emit codeChanged();
}

void ReceiveScreen::copyCode() {
  // The PIN is empty before the first code and after a failed request, when there is nothing to
  // copy.
  if (pinDisplay_.isEmpty()) return;
  QGuiApplication::clipboard()->setText(pinDisplay_);
  ctx_.pushToast(msg("toastCopied").toStdString());
}

void ReceiveScreen::openInfoModal() {
  // Refreshed even when the modal is already open; the early return then only avoids a second
  // signal for an unchanged flag.
  updateInfo();
  if (infoModalOpen_) return;
  infoModalOpen_ = true;
  emit infoChanged();
}

void ReceiveScreen::closeInfoModal() {
  if (!infoModalOpen_) return;
  infoModalOpen_ = false;
  emit infoChanged();
}

void ReceiveScreen::radarPeerClicked(int index) {
  const auto& nearby = ctx_.model().Nearby();
  // The nearby list may have shrunk since the row was drawn, so the index is checked against the
  // current one. With three peers, 0 to 2 pass and 3 is ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= nearby.size()) return;
  onRadarPeer_(nearby[static_cast<std::size_t>(index)]);
}

}  // namespace kestrava::desktop
