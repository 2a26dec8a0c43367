// The engine's change callback as the shell needs it: called on the engine's threads, it only
// reads the app's reference under a lock and posts a redraw. New offers reach the shell from the
// app's events.
#pragma once

#include <mutex>

#include "desktop/engine_link.hpp"

namespace kestrava::desktop {

class DesktopApp;
class DesktopShell;

class EngineBridge {
 public:
  // The references the callback reaches; null detaches (before they are destroyed). Attached, a
  // new offer brings the Receive tab, the window forward and a notification.
  void Attach(DesktopApp* app, DesktopShell* shell);

  // Change: the window refreshes.
  EngineLink::OnChange ChangeCallback();

 private:
  std::mutex mu_;
  DesktopApp* app_ = nullptr;
  DesktopShell* shell_ = nullptr;
};

}  // namespace kestrava::desktop
