// The desktop app record's actions.
#include "desktop/desktop_app.hpp"

#include "appmodel/receive_layout.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/http_url.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/system_theme.hpp"
#include "desktop/window_policy.hpp"
#include "locales/app_catalog.hpp"
#include "uikit/brand_theme.hpp"
#include "uikit/quick/brand.hpp"

namespace kestrava::desktop {

// Changes from the engine and toasts meet in requestRedraw, which queues one refresh on the main
// thread. There the waiting toast is taken, the engine's events go into the model and on to the
// screens, and the signals follow. The constructor reads the settings and resyncs the model before
// it builds the screens, so they start on filled state. Actions from QML change what the screens
// share, such as the active tab and the history keys, or hand the work to one screen.
DesktopApp::DesktopApp(EngineLink& engine, bool isLive, QObject* parent)
    : QObject(parent),
      engine_(engine),
      isLive_(isLive),
      context_(engine, model_, isLive, QString::fromStdString(locales::CurrentLocale()),
               {[this](const std::string& text, const std::string& label, const std::string& id) {
                  // These callbacks use pendingToast_ and redrawQueued_, which are declared after
                  // context_ and so do not exist yet here; they may run only once the members are
                  // constructed.
                  pushToast(text, label, id);
                },
                [this] { requestRedraw(); }}) {
  deviceNameInput_ = QString::fromStdString(engine_.DeviceName());
  themeIndex_ = ThemeIndexForMode(engine_.ThemeMode());
  uikit::Brand::instance()->setRightToLeft(rightToLeft());
  engine_.Resync(model_);
  // Counted from the resynced model, so the first refresh signals only if the number has moved
  // since.
  pendingOffers_ = static_cast<int>(model_.Offers().size());
  connect(&historyKeys_, &SharedHistoryKeys::changed, this, &DesktopApp::historyKeysChanged);
  receive_ = std::make_unique<ReceiveScreen>(
      context_, [this](const quicktransfer::NearbyPeer& peer) { radarPeerChosen(peer); });
  send_ = std::make_unique<SendScreenState>(context_);
  historyScreen_ = std::make_unique<HistoryScreen>(context_, historyKeys_);
  settingsScreen_ = std::make_unique<SettingsScreen>(
      context_, SettingsShell{[this] { return deviceNameInput_; },
                              [this](const QString& name) { setDeviceNameInput(name); },
                              [this](const QString& tag) { setLanguage(tag); }});
}

DesktopApp::~DesktopApp() = default;

bool DesktopApp::rightToLeft() const { return uikit::IsRightToLeftLanguage(language().toStdString()); }

void DesktopApp::setActiveTab(const QString& tab) {
  if (tab == activeTab_) return;
  activeTab_ = tab;
  emit activeTabChanged();
}

void DesktopApp::setDeviceNameInput(const QString& s) {
  // An equal value emits nothing, which keeps a two-way binding from echoing back and forth.
  if (s == deviceNameInput_) return;
  deviceNameInput_ = s;
  emit deviceNameInputChanged();
}

void DesktopApp::requestRedraw() {
  // Many changes between two frames need one refresh.
  if (redrawQueued_.exchange(true)) return;
  // Queued even from the main thread, so refresh never runs inside the caller: EngineBridge calls
  // this with its mutex held. Of three requests in a row, the first finds false and posts; the
  // other two find true and return.
  QMetaObject::invokeMethod(this, &DesktopApp::refresh, Qt::QueuedConnection);
}

void DesktopApp::pushToast(const std::string& text, const std::string& actionLabel,
                           const std::string& actionID) {
  // The slot is filled before the redraw is requested; the other way round, a refresh in between
  // would find it empty and the toast would wait for a later one.
  pendingToast_.Push({text, actionLabel, actionID});
  requestRedraw();
}

void DesktopApp::refresh() {
  // Cleared before anything is taken, so a change that arrives during this refresh posts another.
  // Cleared at the end, a request made after TakeEvents would be swallowed.
  redrawQueued_ = false;
  if (auto toast = pendingToast_.Take()) {
    toast_ = std::move(*toast);
    // Rises even when the same text comes twice, so the interface can tell the second toast from
    // the first.
    ++toastSerial_;
    emit toastChanged();
  }
  std::vector<quicktransfer::EngineEvent> events = engine_.TakeEvents();
  std::vector<quicktransfer::PendingOffer> fresh;
  // Looked up before Apply, while the model still holds the state before this batch; afterwards
  // each arrival would already be found there and none would count as new.
  for (const quicktransfer::EngineEvent& e : events) {
    const auto* arrived = std::get_if<quicktransfer::OfferArrived>(&e);
    if (arrived && !arrived->autoAccepted && !model_.FindOffer(arrived->offer.SessionID)) {
      fresh.push_back(arrived->offer);
    }
  }
  if (!events.empty()) {
    model_.Apply(events);
    // Repaired before the dispatch, so that screens handling the events read a current model.
    if (model_.Stale()) engine_.Resync(model_);
    context_.dispatch(events);
  }
  // Only what still waits once the whole batch is in (an offer can be withdrawn in the same one).
  for (const quicktransfer::PendingOffer& offer : fresh) {
    if (newOffer_ && model_.FindOffer(offer.SessionID)) newOffer_(offer);
  }
  const int offers = static_cast<int>(model_.Offers().size());
  // Compares the count, not the offers: one withdrawn and another arrived in the same batch leaves
  // 2 at 2 and emits nothing.
  if (offers != pendingOffers_) {
    pendingOffers_ = offers;
    emit pendingOffersChanged();
  }
  context_.announceRedrawn();
  emit redrawn();
}

QString DesktopApp::t(const QString& key, const QVariantMap& args) const { return context_.t(key, args); }

void DesktopApp::shortcut(const QString& name) {
  const auto key = ShortcutByName(name.toStdString());
  if (!key) return;
  const ShortcutEffect e = RouteShortcut(*key, activeTab_.toStdString(), historyKeys_.get());
  if (e.activeTab) setActiveTab(QString::fromStdString(*e.activeTab));
  // Written on every known shortcut, so the returned effect must carry over the keys that the
  // shortcut leaves alone.
  historyKeys_.set(e.history);
  if (e.pickFiles) pickFiles(false);
  if (e.refreshDiscovery) {
    engine_.RefreshDiscovery();
    pushToast(t("toastScanning").toStdString());
  }
}

void DesktopApp::applyThemeChoice(int index) {
  const std::string mode(ThemeModeForIndex(index));
  (void)engine_.SetThemeMode(mode);  // a failed write keeps the choice for this run
  // The index stored is the one that belongs to the mode, whatever index came in.
  if (themeIndex_ != ThemeIndexForMode(mode)) {
    themeIndex_ = ThemeIndexForMode(mode);
    emit themeIndexChanged();
  }
  // Runs also when the same entry is chosen again, which reads the system's preference anew.
  if (isLive_) applyTheme();
}

void DesktopApp::applyTheme() {
  uikit::Brand::instance()->setDark(IsDarkTheme(ThemeModeForIndex(themeIndex_), SystemPrefersDark()));
}

void DesktopApp::pickFiles(bool folder) {
  if (isLive_) emit filesDialogRequested(folder);
}

void DesktopApp::addLocalPaths(const QStringList& paths) { send_->addLocalPaths(paths); }

void DesktopApp::resumeSend(const QString& historyID) {
  (void)send_->resumeRecord(historyID);
  setActiveTab(QStringLiteral("send"));
}

void DesktopApp::addLocalUrls(const QList<QUrl>& urls) {
  QStringList paths;
  // A file URL becomes a path and an https one is dropped; if none is local, an empty list is
  // passed on.
  for (const QUrl& u : urls)
    if (u.isLocalFile()) paths.append(u.toLocalFile());
  addLocalPaths(paths);
}

void DesktopApp::showInFolder(const QString& path) { context_.showInFolder(path); }

void DesktopApp::openFolder(const QString& path) { context_.openFolder(path); }

QString DesktopApp::extractFirstHTTPURL(const QString& text) const {
  // The namespace is needed: the bare name would find this method and call itself without end.
  return desktop::extractFirstHTTPURL(text);
}

void DesktopApp::toastActionTriggered() {
  // Toasts with actions come with the screens that raise them; the shell's own have none.
  if (historyScreen_) historyScreen_->HandleToastAction(toast_.actionID);
  // Cleared only after the action's identifier has been used. A toast pushed by the handler waits
  // in pendingToast_, so this does not wipe it.
  toast_ = {};
  emit toastChanged();
}

void DesktopApp::setLanguage(const QString& tag) {
  if (tag == language()) return;
  locales::SetCurrentLocale(tag.toStdString());
  // Must come before rightToLeft(), which reads the language from the context; languageChanged
  // goes last because it also announces the direction.
  context_.setLanguage(tag);
  uikit::Brand::instance()->setRightToLeft(rightToLeft());
  emit languageChanged();
}

void DesktopApp::setHistoryKeys(const HistoryKeys& keys) { historyKeys_.set(keys); }

void DesktopApp::radarPeerChosen(const quicktransfer::NearbyPeer& peer) {
  // Both are read before the tab switch, whose signal runs directly connected slots at once.
  const std::size_t drafts = send_->controller().Drafts().size();
  const bool sending = send_->controller().Snapshot().sending;
  setActiveTab(QStringLiteral("send"));
  switch (appmodel::RadarClickFor(drafts, sending, isLive_)) {
    case appmodel::RadarClick::kStartSend:
      send_->sendToNearby(peer);
      break;
    case appmodel::RadarClick::kPickFiles:
      pickFiles(false);
      break;
    case appmodel::RadarClick::kSelectFirstModal:
      send_->openSelectFirst(QString::fromStdString(peer.Name));
      break;
  }
}

}  // namespace kestrava::desktop
