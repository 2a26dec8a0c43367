// The main-thread shell around the desktop app: creates, shows, hides and forgets the one main
// window, decides what its close button does, remembers its position and size, and answers
// later launches and incoming offers by bringing it forward.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "desktop/offer_notice.hpp"

namespace kestrava::desktop {

class DesktopApp;
class EngineLink;
class Notifier;
class ShellState;

class DesktopShell : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")

 public:
  // `windowStateFile` keeps the window's geometry under the key "main".
  DesktopShell(DesktopApp& app, EngineLink& engine, ShellState& state, Notifier* notifier,
               QString windowStateFile, QObject* parent = nullptr);
  ~DesktopShell() override;

  // Creates the window when there is none (hidden unless `show`), else shows, restores and
  // focuses it when `show`; returns it.
  QQuickWindow* showWindow(bool show = true);
  // Hides a visible window; otherwise showWindow.
  void toggleWindow();
  QQuickWindow* window() const { return win_; }
  QQmlApplicationEngine& qmlEngine() { return qml_; }

  // On the main thread, for an offer the engine reported: the Receive tab, the window forward,
  // one notification.
  void incomingOffer(const OfferNotice& notice);

  // The window asks whether its close proceeds; false means it was hidden instead.
  Q_INVOKABLE bool closeRequested();
  // The window was closed: remember where it was and forget it.
  Q_INVOKABLE void windowClosed();

 private:
  // Hidden, not closed: its drawing resources go at once (the window does not keep them while
  // hidden), and the memory that frees goes back to the system once nothing is drawn for a while.
  void hideToTray();
  void saveGeometry();
  void restoreGeometry(QQuickWindow* w);

  DesktopApp& app_;
  EngineLink& engine_;
  ShellState& state_;
  Notifier* notifier_;
  QString windowStateFile_;
  QQmlApplicationEngine qml_;
  QPointer<QQuickWindow> win_;
  // Restarted by every frame drawn and by hiding: runs out when the window is hidden or idle.
  QTimer releaseTimer_;
  QThreadPool releaser_;  // one thread: giving memory back takes a moment the window need not wait
};

}  // namespace kestrava::desktop
