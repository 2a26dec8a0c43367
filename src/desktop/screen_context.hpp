// What a screen may reach of the app: the engine link, the model its events feed, the message
// catalogue in the current language, the toast and a redraw request. The app record makes one and
// hands it to every screen, so that no screen holds the whole app.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "quicktransfer/engine_events.hpp"

namespace kestrava::appmodel {
class AppModel;
}

namespace kestrava::desktop {

class EngineLink;

class ScreenContext : public QObject {
  Q_OBJECT

 public:
  // The app's side of the toast and of the redraw; both safe from any thread.
  struct Hooks {
    std::function<void(const std::string& text, const std::string& actionLabel,
                       const std::string& actionID)>
        toast;
    std::function<void()> redraw;
  };

  ScreenContext(EngineLink& engine, appmodel::AppModel& model, bool isLive, QString language,
                Hooks hooks);

  EngineLink& engine() const { return engine_; }
  // Read and changed on the main thread only.
  appmodel::AppModel& model() const { return model_; }
  // False in a non-interactive instance: no dialogs, notifications or shell actions.
  bool isLive() const { return isLive_; }
  QString language() const { return language_; }
  // The message of a catalogue key in the current language, with named arguments.
  QString t(const QString& key, const QVariantMap& args = {}) const;
  // Safe from any thread: the toast shows at the next refresh; a later one replaces it.
  void pushToast(const std::string& text, const std::string& actionLabel = {},
                 const std::string& actionID = {}) const;
  // Safe from any thread: the window refreshes on the main thread.
  void requestRedraw() const;
  // A saved file or folder in the file manager, or a folder opened; a missing one says so.
  void showInFolder(const QString& path) const;
  void openFolder(const QString& path) const;

  // Called on the main thread with every batch of engine events, after the model has taken it:
  // the screens follow what concerns them here.
  using EventsListener = std::function<void(const std::vector<quicktransfer::EngineEvent>&)>;
  void onEngineEvents(EventsListener listener) { listeners_.push_back(std::move(listener)); }

  // The app record's half: a batch of events the model has taken, and a new language.
  void dispatch(const std::vector<quicktransfer::EngineEvent>& events) const;
  void setLanguage(const QString& tag);
  void announceRedrawn() { emit redrawn(); }

 signals:
  // After each refresh, once the model has taken the engine's latest events.
  void redrawn();
  void languageChanged();

 private:
  // A path that is gone says so in a toast; one that exists is handed to `open` on a pool thread
  // (the file manager or the default application may take their time to answer).
  void openIfPresent(const QString& path, std::function<void(const QString&)> open) const;
  EngineLink& engine_;
  appmodel::AppModel& model_;
  const bool isLive_;
  QString language_;
  Hooks hooks_;
  std::vector<EventsListener> listeners_;
};

}  // namespace kestrava::desktop
