// The desktop app record: the interface state every screen binds to, the actions the screens
// share (toasts, pickers, reveal and open, theme, language), and the hand-over of work from the
// engine's threads to the main thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "appmodel/app_model.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/history_screen.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/settings_screen.hpp"
#include "desktop/shared_history_keys.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/toast_slot.hpp"
#include "desktop/send_screen.hpp"

namespace kestrava::desktop {

class EngineLink;
class PlatformActions;

class DesktopApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the shell")
  Q_PROPERTY(QString activeTab READ activeTab WRITE setActiveTab NOTIFY activeTabChanged)
  Q_PROPERTY(int themeIndex READ themeIndex NOTIFY themeIndexChanged)
  Q_PROPERTY(int pendingOffers READ pendingOffers NOTIFY pendingOffersChanged)
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
  Q_PROPERTY(QString deviceNameInput READ deviceNameInput WRITE setDeviceNameInput NOTIFY deviceNameInputChanged)
  Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
  Q_PROPERTY(QString toastActionLabel READ toastActionLabel NOTIFY toastChanged)
  Q_PROPERTY(int toastSerial READ toastSerial NOTIFY toastChanged)
  Q_PROPERTY(bool histSearchOpen READ histSearchOpen NOTIFY historyKeysChanged)
  Q_PROPERTY(QString histSearchQuery READ histSearchQuery NOTIFY historyKeysChanged)
  Q_PROPERTY(QString histSelectedID READ histSelectedID NOTIFY historyKeysChanged)
  // The screens' own state and actions.
  Q_PROPERTY(kestrava::desktop::ReceiveScreen* receive READ receive CONSTANT)
  Q_PROPERTY(kestrava::desktop::SendScreenState* send READ send CONSTANT)
  Q_PROPERTY(kestrava::desktop::HistoryScreen* history READ history CONSTANT)
  Q_PROPERTY(kestrava::desktop::SettingsScreen* settings READ settings CONSTANT)

 public:
  // `isLive` false makes a non-interactive instance: no dialogs, notifications, shell actions or
  // theme changes of the toolkit.
  DesktopApp(EngineLink& engine, bool isLive, QObject* parent = nullptr);
  ~DesktopApp() override;

  QString activeTab() const { return activeTab_; }
  void setActiveTab(const QString& tab);
  int themeIndex() const { return themeIndex_; }
  int pendingOffers() const { return pendingOffers_; }
  QString language() const { return context_.language(); }
  bool rightToLeft() const;
  QString deviceNameInput() const { return deviceNameInput_; }
  void setDeviceNameInput(const QString& s);
  QString toastText() const { return QString::fromStdString(toast_.text); }
  QString toastActionLabel() const { return QString::fromStdString(toast_.actionLabel); }
  int toastSerial() const { return toastSerial_; }
  bool histSearchOpen() const { return historyKeys_.get().searchOpen; }
  QString histSearchQuery() const { return QString::fromStdString(historyKeys_.get().searchQuery); }
  QString histSelectedID() const { return QString::fromStdString(historyKeys_.get().selectedID); }
  bool isLive() const { return isLive_; }
  ReceiveScreen* receive() const { return receive_.get(); }
  SendScreenState* send() const { return send_.get(); }
  HistoryScreen* history() const { return historyScreen_.get(); }
  SettingsScreen* settings() const { return settingsScreen_.get(); }
  // The search and selection that the history screen and the Find and Escape keys share.
  const HistoryKeys& historyKeys() const { return historyKeys_.get(); }
  void setHistoryKeys(const HistoryKeys& keys);

  // What the engine's events have told so far (offers, transfers, texts, nearby devices); read
  // on the main thread only.
  const appmodel::AppModel& model() const { return model_; }
  appmodel::AppModel& model() { return model_; }
  EngineLink& engine() { return engine_; }
  // What the screens are given instead of the app record.
  ScreenContext& context() { return context_; }
  // Called on the main thread for each offer that a batch of events brought to wait for the user
  // and that was not waiting before (an offer that arrives again is not news).
  using NewOfferListener = std::function<void(const quicktransfer::PendingOffer&)>;
  void onNewOffer(NewOfferListener listener) { newOffer_ = std::move(listener); }

  // Safe from any thread: the window refreshes (badge, pending toast) on the main thread.
  void requestRedraw();
  // Safe from any thread: the toast shows at the next refresh; a later one replaces it.
  void pushToast(const std::string& text, const std::string& actionLabel = {},
                 const std::string& actionID = {});

  // The message of a catalogue key in the current language, with named arguments.
  Q_INVOKABLE QString t(const QString& key, const QVariantMap& args = {}) const;
  Q_INVOKABLE void selectTab(const QString& tab) { setActiveTab(tab); }
  // A shortcut by its QML name ("1".."4", "comma", "open", "refresh", "find", "escape").
  Q_INVOKABLE void shortcut(const QString& name);
  Q_INVOKABLE void applyThemeChoice(int index);
  Q_INVOKABLE void pickFiles(bool folder);
  Q_INVOKABLE void addLocalPaths(const QStringList& paths);
  Q_INVOKABLE void addLocalUrls(const QList<QUrl>& urls);
  // A History row's Resume: the Send tab follows the interrupted send of that record, started
  // again; while another send runs, the tab shows that one and nothing else starts.
  Q_INVOKABLE void resumeSend(const QString& historyID);
  Q_INVOKABLE void showInFolder(const QString& path);
  Q_INVOKABLE void openFolder(const QString& path);
  Q_INVOKABLE QString extractFirstHTTPURL(const QString& text) const;
  Q_INVOKABLE void toastActionTriggered();
  // Switches the interface language (a catalogue tag); the whole interface is rebuilt.
  Q_INVOKABLE void setLanguage(const QString& tag);
  // Re-reads the theme choice and the system's preference and sets the brand's colours.
  void applyTheme();

 public slots:
  // The main-thread half of requestRedraw.
  void refresh();

 signals:
  void activeTabChanged();
  void themeIndexChanged();
  void pendingOffersChanged();
  void languageChanged();
  void deviceNameInputChanged();
  void toastChanged();
  void historyKeysChanged();
  // The window opens its file or folder dialog.
  void filesDialogRequested(bool folder);
  // After each refresh, once the model has taken the engine's latest events.
  void redrawn();

 private:
  // A device picked on the radar: the queued drafts go to it, or the user is asked for content.
  void radarPeerChosen(const quicktransfer::NearbyPeer& peer);

  EngineLink& engine_;
  const bool isLive_;
  appmodel::AppModel model_;
  ScreenContext context_;
  SharedHistoryKeys historyKeys_;
  NewOfferListener newOffer_;
  QString activeTab_ = QStringLiteral("receive");
  int themeIndex_ = 0;
  int pendingOffers_ = 0;
  QString deviceNameInput_;
  ToastSlot pendingToast_;
  Toast toast_;
  int toastSerial_ = 0;
  std::atomic<bool> redrawQueued_{false};
  // Last, so that they go first: their workers and readers still use the app record.
  std::unique_ptr<ReceiveScreen> receive_;
  std::unique_ptr<SendScreenState> send_;
  std::unique_ptr<HistoryScreen> historyScreen_;
  std::unique_ptr<SettingsScreen> settingsScreen_;
};

}  // namespace kestrava::desktop
