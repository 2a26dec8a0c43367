// The Settings tab's state and actions.
#include "desktop/settings_screen.hpp"

#include <QDesktopServices>
#include <QThreadPool>
#include <QVariantMap>

#include "appmodel/settings_texts.hpp"
#include "common/version.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/language_choice.hpp"
#include "locales/languages.hpp"

// The maker's web site, a build-time setting.
#ifndef KESTRAVA_SITE_BASE
#define KESTRAVA_SITE_BASE "https://kestrava.example"
#endif

namespace kestrava::desktop {

namespace qt = quicktransfer;

namespace {
// Feeds QML the Settings tab's values and carries out its changes. The folder, tray and auto-save
// getters ask the engine on each call and keep no copy, so an action ends by emitting changed() to
// make the bindings read again. The trusted devices are held in a row model instead, which the
// same signal refills. The device-name buffer and the interface language belong to the app and are
// reached through the shell callbacks, which must be set because they are called without a check.
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

SettingsScreen::SettingsScreen(ScreenContext& ctx, SettingsShell shell, QObject* parent)
    : QObject(parent), ctx_(ctx), shell_(std::move(shell)) {
  ctx_.onEngineEvents([this](const std::vector<qt::EngineEvent>& events) { onEvents(events); });
  connect(&ctx_, &ScreenContext::languageChanged, this, [this] {
    emit changed();
    emit settingInfoChanged();
  });
  // Every change of the settings may change the trusted devices.
  connect(this, &SettingsScreen::changed, this, &SettingsScreen::updateTrusted);
  // The first fill: no changed() has been emitted yet, so the model would otherwise stay empty
  // until the first change.
  updateTrusted();
}

void SettingsScreen::onEvents(const std::vector<qt::EngineEvent>& events) {
  for (const qt::EngineEvent& e : events)
    if (std::holds_alternative<qt::SettingsChanged>(e) || std::holds_alternative<qt::EventsLost>(e)) {
      emit changed();
      return;
    }
}

QString SettingsScreen::saveFolder() const { return q(ctx_.engine().Settings().ReceiveDir); }

QString SettingsScreen::saveFolderSubtitle() const {
  return q(appmodel::saveFolderSubtitle(ctx_.engine().Settings().ReceiveDir));
}

bool SettingsScreen::closeToTray() const { return ctx_.engine().Settings().CloseToTray; }
bool SettingsScreen::trustedAutoSave() const { return ctx_.engine().Settings().TrustedAutoSave; }

void SettingsScreen::updateTrusted() {
  QVariantList out;
  for (const qt::TrustedPeer& p : ctx_.engine().Settings().TrustedPeers)
    out.append(QVariantMap{
        {"cert", q(p.CertSHA256)},
        {"name", q(p.Name)},
        {"detail", q(appmodel::trustedDeviceDetail(p.Platform, p.CertSHA256))},
        {"icon", q(std::string(appmodel::trustedDeviceIcon(p.Platform)))},
    });
  // The model object stays the same, as its property is constant; only its rows are replaced,
  // keyed by certificate.
  trusted_.setRows(std::move(out));
}

QStringList SettingsScreen::languageLabels() const {
  QStringList labels;
  for (const locales::LanguageOption& o : locales::LanguageOptions(ctx_.language().toStdString()))
    labels.append(q(o.label));
  return labels;
}

QString SettingsScreen::languageChoice() const {
  const QString stored = StoredLanguageChoice(ctx_.engine().ConfigDir());
  return q(appmodel::languageLabelForTag(locales::LanguageOptions(ctx_.language().toStdString()), stored.toStdString()));
}

QString SettingsScreen::version() const { return q(std::string(common::kAppVersion)); }

QStringList SettingsScreen::settingInfoParagraphs() const {
  QStringList out;
  // The body is kept as one translated text and split into paragraphs on each read.
  for (const std::string& p : appmodel::settingInfoParagraphs(settingInfoBody_.toStdString())) out.append(q(p));
  return out;
}

void SettingsScreen::saveName() {
  if (auto done = ctx_.engine().SetDeviceName(shell_.deviceNameInput().toStdString()); !done) {
    ctx_.pushToast(done.error().Text());
    return;
  }
  // Read back from the engine, since the stored name may differ from what was typed. A refused
  // name returns earlier and leaves the typed text in the field.
  shell_.setDeviceNameInput(q(ctx_.engine().DeviceName()));
  ctx_.pushToast(ctx_.t("toastDeviceNameSaved").toStdString());
  emit changed();
}

void SettingsScreen::pickReceiveFolder() {
  if (ctx_.isLive()) emit folderDialogRequested();
}

void SettingsScreen::setReceiveFolder(const QUrl& folder) {
  const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
  if (path.isEmpty()) return;
  if (auto done = ctx_.engine().SetReceiveDir(path.toStdString()); !done) {
    ctx_.pushToast(done.error().Text());
    return;
  }
  ctx_.pushToast(ctx_.t("toastSaveFolderUpdated").toStdString());
  emit changed();
}

void SettingsScreen::openReceiveFolder() { ctx_.openFolder(saveFolder()); }

void SettingsScreen::setCloseToTray(bool on) {
  (void)ctx_.engine().SetCloseToTray(on);  // a refusal shows as the stored value below
  // Emitted after a refusal too, so that the switch returns to the stored value.
  emit changed();
}

void SettingsScreen::setTrustedAutoSave(bool on) {
  (void)ctx_.engine().SetTrustedAutoSave(on);
  emit changed();
}

void SettingsScreen::untrust(const QString& certSha256) {
  // The name is looked up before the removal, because the toast needs it once the entry is gone.
  QString name;
  for (const qt::TrustedPeer& p : ctx_.engine().Settings().TrustedPeers)
    if (q(p.CertSHA256) == certSha256) name = q(p.Name);
  if (auto done = ctx_.engine().UntrustPeer(certSha256.toStdString()); !done) {
    ctx_.pushToast(done.error().Text());
    return;
  }
  ctx_.pushToast(ctx_.t("toastDeviceUntrusted", {{"name", name}}).toStdString());
  emit changed();
}

void SettingsScreen::chooseLanguage(const QString& label) {
  // The label is resolved against the options for the current language, the same list
  // languageLabels() offers, so this must come before the language switches.
  const std::string tag =
      appmodel::languageTagForLabel(locales::LanguageOptions(ctx_.language().toStdString()), label.toStdString());
  StoreLanguageChoice(ctx_.engine().ConfigDir(), q(tag));
  // An empty tag means following the system: it is stored empty, while the interface gets the
  // system's language of the moment.
  shell_.setLanguage(q(tag.empty() ? SystemInterfaceLanguage() : tag));
  emit changed();
}

QString SettingsScreen::aboutURL(const QString& path) const {
  return q(appmodel::aboutPageURL(KESTRAVA_SITE_BASE, path.toStdString(), ctx_.language().toStdString()));
}

void SettingsScreen::openAboutPage(const QString& path) {
  if (!ctx_.isLive()) return;
  const QUrl url(aboutURL(path));
  // Opened on a pool thread so that a slow browser start does not block the window; the URL is
  // captured by value, so the task needs nothing from this object.
  QThreadPool::globalInstance()->start([url] { QDesktopServices::openUrl(url); });
}

void SettingsScreen::openSettingInfo(const QString& titleKey, const QString& bodyKey) {
  settingInfoTitle_ = ctx_.t(titleKey);
  settingInfoBody_ = ctx_.t(bodyKey);
  settingInfoOpen_ = true;
  // Sent once title, body and flag are all set, so QML never reads a half-changed modal.
  emit settingInfoChanged();
}

void SettingsScreen::closeSettingInfo() {
  if (!settingInfoOpen_) return;
  settingInfoOpen_ = false;
  emit settingInfoChanged();
}

}  // namespace kestrava::desktop
