// The Settings tab's state and actions: device name, save folder, theme, language, close to
// tray, trusted auto-save and trusted devices, the About links, and the setting-info modal.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include "desktop/rows_model.hpp"
#include "quicktransfer/engine_events.hpp"

namespace kestrava::desktop {

class ScreenContext;

// The app's state and actions the Settings screen uses beyond the screens' context.
struct SettingsShell {
  std::function<QString()> deviceNameInput;  // the name field's buffer
  std::function<void(const QString&)> setDeviceNameInput;
  std::function<void(const QString&)> setLanguage;  // rebuilds the whole interface
};

class SettingsScreen : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SettingsController)
  QML_UNCREATABLE("made by the app record")
  Q_PROPERTY(QString saveFolder READ saveFolder NOTIFY changed)
  Q_PROPERTY(QString saveFolderSubtitle READ saveFolderSubtitle NOTIFY changed)
  Q_PROPERTY(bool closeToTray READ closeToTray NOTIFY changed)
  Q_PROPERTY(bool trustedAutoSave READ trustedAutoSave NOTIFY changed)
  Q_PROPERTY(kestrava::desktop::RowsModel* trustedDevices READ trustedModel CONSTANT)
  Q_PROPERTY(QStringList languageLabels READ languageLabels NOTIFY changed)
  Q_PROPERTY(QString languageChoice READ languageChoice NOTIFY changed)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(bool settingInfoOpen READ settingInfoOpen NOTIFY settingInfoChanged)
  Q_PROPERTY(QString settingInfoTitle READ settingInfoTitle NOTIFY settingInfoChanged)
  Q_PROPERTY(QStringList settingInfoParagraphs READ settingInfoParagraphs NOTIFY settingInfoChanged)

 public:
  SettingsScreen(ScreenContext& ctx, SettingsShell shell, QObject* parent = nullptr);

  QString saveFolder() const;
  QString saveFolderSubtitle() const;
  bool closeToTray() const;
  bool trustedAutoSave() const;
  QVariantList trustedDevices() const { return trusted_.rows(); }
  RowsModel* trustedModel() { return &trusted_; }
  QStringList languageLabels() const;
  QString languageChoice() const;
  QString version() const;
  bool settingInfoOpen() const { return settingInfoOpen_; }
  QString settingInfoTitle() const { return settingInfoTitle_; }
  QStringList settingInfoParagraphs() const;

  // Saves the app record's device-name buffer; the stored (normalised) name comes back into it.
  Q_INVOKABLE void saveName();
  Q_INVOKABLE void pickReceiveFolder();
  Q_INVOKABLE void setReceiveFolder(const QUrl& folder);
  Q_INVOKABLE void openReceiveFolder();
  Q_INVOKABLE void setCloseToTray(bool on);
  Q_INVOKABLE void setTrustedAutoSave(bool on);
  Q_INVOKABLE void untrust(const QString& certSha256);
  // A picker label: "Follow System" or one of the 42 languages; the choice is kept across runs.
  Q_INVOKABLE void chooseLanguage(const QString& label);
  // The terms ("/terms") or privacy ("/privacy") page for the current language.
  Q_INVOKABLE QString aboutURL(const QString& path) const;
  Q_INVOKABLE void openAboutPage(const QString& path);
  Q_INVOKABLE void openSettingInfo(const QString& titleKey, const QString& bodyKey);
  Q_INVOKABLE void closeSettingInfo();

 signals:
  void changed();
  void settingInfoChanged();
  // The window opens its folder dialog.
  void folderDialogRequested();

 private:
  void onEvents(const std::vector<quicktransfer::EngineEvent>& events);
  void updateTrusted();

  ScreenContext& ctx_;
  SettingsShell shell_;
  RowsModel trusted_{{QStringLiteral("cert")}, QStringLiteral("cert")};
  bool settingInfoOpen_ = false;
  QString settingInfoTitle_;
  QString settingInfoBody_;
};

}  // namespace kestrava::desktop
