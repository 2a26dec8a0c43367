// The desktop app record's actions.
#include "desktop/desktop_app.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QThreadPool>

#include "desktop/engine_link.hpp"
#include "desktop/http_url.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/reveal.hpp"
#include "desktop/system_theme.hpp"
#include "desktop/window_policy.hpp"
#include "locales/app_catalog.hpp"
#include "uikit/brand_theme.hpp"
#include "uikit/quick/brand.hpp"

namespace kestrava::desktop {

DesktopApp::DesktopApp(EngineLink& engine, bool isLive, QObject* parent)
    : QObject(parent), engine_(engine), isLive_(isLive) {
  deviceNameInput_ = QString::fromStdString(engine_.DeviceName());
  themeIndex_ = ThemeIndexForMode(engine_.ThemeMode());
  language_ = QString::fromStdString(locales::CurrentLocale());
  uikit::Brand::instance()->setRightToLeft(rightToLeft());
  engine_.Resync(model_);
  pendingOffers_ = static_cast<int>(model_.Offers().size());
  stages_ = std::make_unique<TransferStages>(*this);
  receive_ = std::make_unique<ReceiveScreen>(*this);
  send_ = std::make_unique<SendScreenState>(*this);
  historyScreen_ = std::make_unique<HistoryScreen>(*this);
  settingsScreen_ = std::make_unique<SettingsScreen>(*this);
}

DesktopApp::~DesktopApp() = default;

bool DesktopApp::rightToLeft() const { return uikit::IsRightToLeftLanguage(language_.toStdString()); }

void DesktopApp::setActiveTab(const QString& tab) {
  if (tab == activeTab_) return;
  activeTab_ = tab;
  emit activeTabChanged();
}

void DesktopApp::setDeviceNameInput(const QString& s) {
  if (s == deviceNameInput_) return;
  deviceNameInput_ = s;
  emit deviceNameInputChanged();
}

void DesktopApp::requestRedraw() {
  // Many changes between two frames need one refresh.
  if (redrawQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &DesktopApp::refresh, Qt::QueuedConnection);
}

void DesktopApp::pushToast(const std::string& text, const std::string& actionLabel,
                           const std::string& actionID) {
  pendingToast_.Push({text, actionLabel, actionID});
  requestRedraw();
}

void DesktopApp::refresh() {
  redrawQueued_ = false;
  if (auto toast = pendingToast_.Take()) {
    toast_ = std::move(*toast);
    ++toastSerial_;
    emit toastChanged();
  }
  std::vector<quicktransfer::EngineEvent> events = engine_.TakeEvents();
  if (!events.empty()) {
    model_.Apply(events);
    if (model_.Stale()) engine_.Resync(model_);
    for (const EventsListener& listen : listeners_) listen(events);
  }
  const int offers = static_cast<int>(model_.Offers().size());
  if (offers != pendingOffers_) {
    pendingOffers_ = offers;
    emit pendingOffersChanged();
  }
  emit redrawn();
}

QString DesktopApp::t(const QString& key, const QVariantMap& args) const {
  std::vector<std::string> names, texts;
  std::vector<locales::Arg> list;
  names.reserve(args.size());
  texts.reserve(args.size());
  for (auto it = args.begin(); it != args.end(); ++it) {
    names.push_back(it.key().toStdString());
    texts.push_back(it.value().toString().toStdString());
  }
  for (std::size_t i = 0; i < names.size(); ++i) list.push_back({names[i], std::string_view(texts[i])});
  auto catalog = locales::AppCatalog();
  if (!catalog) return key;
  return QString::fromStdString((*catalog)->Format(language_.toStdString(), key.toStdString(), list));
}

void DesktopApp::shortcut(const QString& name) {
  const auto key = ShortcutByName(name.toStdString());
  if (!key) return;
  const ShortcutEffect e = RouteShortcut(*key, activeTab_.toStdString(), history_);
  if (e.activeTab) setActiveTab(QString::fromStdString(*e.activeTab));
  if (e.history != history_) {
    history_ = e.history;
    emit historyKeysChanged();
  }
  if (e.pickFiles) pickFiles(false);
  if (e.refreshDiscovery) {
    engine_.RefreshDiscovery();
    pushToast(t("toastScanning").toStdString());
  }
}

void DesktopApp::applyThemeChoice(int index) {
  const std::string mode(ThemeModeForIndex(index));
  (void)engine_.SetThemeMode(mode);  // a failed write keeps the choice for this run
  if (themeIndex_ != ThemeIndexForMode(mode)) {
    themeIndex_ = ThemeIndexForMode(mode);
    emit themeIndexChanged();
  }
  if (isLive_) applyTheme();
}

void DesktopApp::applyTheme() {
  uikit::Brand::instance()->setDark(IsDarkTheme(ThemeModeForIndex(themeIndex_), SystemPrefersDark()));
}

void DesktopApp::pickFiles(bool folder) {
  if (isLive_) emit filesDialogRequested(folder);
}

void DesktopApp::addLocalPaths(const QStringList& paths) { send_->addLocalPaths(paths); }

void DesktopApp::addLocalUrls(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& u : urls)
    if (u.isLocalFile()) paths.append(u.toLocalFile());
  addLocalPaths(paths);
}

void DesktopApp::showInFolder(const QString& path) {
  if (path.isEmpty()) return;
  if (!QFileInfo::exists(path)) {
    pushToast(locales::FormatMessage(locales::CurrentLocale(), "toastFileMissing"));
    return;
  }
  if (!isLive_) return;
  QThreadPool::globalInstance()->start([path] { RevealInFileManager(path); });
}

void DesktopApp::openFolder(const QString& path) {
  if (path.isEmpty()) return;
  if (!QFileInfo::exists(path)) {
    pushToast(locales::FormatMessage(locales::CurrentLocale(), "toastFileMissing"));
    return;
  }
  if (!isLive_) return;
  QThreadPool::globalInstance()->start(
      [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
}

QString DesktopApp::extractFirstHTTPURL(const QString& text) const {
  return desktop::extractFirstHTTPURL(text);
}

void DesktopApp::toastActionTriggered() {
  // Toasts with actions come with the screens that raise them; the shell's own have none.
  if (historyScreen_) historyScreen_->HandleToastAction(toast_.actionID);
  toast_ = {};
  emit toastChanged();
}

void DesktopApp::setLanguage(const QString& tag) {
  if (tag == language_) return;
  locales::SetCurrentLocale(tag.toStdString());
  language_ = tag;
  uikit::Brand::instance()->setRightToLeft(rightToLeft());
  emit languageChanged();
}

void DesktopApp::setHistoryKeys(const HistoryKeys& keys) {
  if (keys == history_) return;
  history_ = keys;
  emit historyKeysChanged();
}

}  // namespace kestrava::desktop
