// The tray icon that keeps the program reachable while its window is hidden: a left click shows
// or hides the window, its menu gives a live status line, the main actions and the trusted
// auto-save switch, and its tooltip says whether this device can receive.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "desktop/tray_labels.hpp"

namespace kestrava::desktop {

class DesktopApp;
class EngineLink;

class SystemTray : public QObject {
  Q_OBJECT

 public:
  struct WindowActions {
    std::function<void()> showWindow;
    std::function<void()> toggleWindow;
    std::function<void()> sendFiles;  // the window on the Send tab with the file picker
    std::function<void()> quit;       // posts the application's quit
  };

  // The tray, shown; null (and one log line) when the desktop offers no tray.
  static std::unique_ptr<SystemTray> Create(DesktopApp& app, EngineLink& engine, WindowActions actions);
  // Builds the menu and the icon without showing it (tests read the menu and texts directly).
  SystemTray(DesktopApp& app, EngineLink& engine, WindowActions actions, QObject* parent = nullptr);
  ~SystemTray() override;

  // Refreshes the status line, every item's label, the check mark and the tooltip.
  void syncState();
  // Removes the icon; later calls do nothing.
  void destroy();

  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* icon() const { return tray_; }
  TrayFacts facts() const;
  // The picture: 32 x 32 with its own contrast, so it reads on light and dark panels.
  static QIcon TrayIcon();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* addItem(const char* id);
  void onActivated(QSystemTrayIcon::ActivationReason reason);

  DesktopApp& app_;
  EngineLink& engine_;
  WindowActions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;  // owned as a child; null after destroy
  QAction* status_ = nullptr;
  QAction* open_ = nullptr;
  QAction* send_ = nullptr;
  QAction* quickSave_ = nullptr;
  QAction* folder_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace kestrava::desktop
