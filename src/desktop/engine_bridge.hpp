// The engine's two callbacks as the shell needs them: called on the engine's threads, they only
// read the shell's references under a lock and post work to the main thread.
#pragma once

#include <mutex>

#include "desktop/engine_link.hpp"

namespace kestrava::desktop {

class DesktopApp;
class DesktopShell;

class EngineBridge {
 public:
  // The references the callbacks reach; null detaches (before they are destroyed).
  void Attach(DesktopApp* app, DesktopShell* shell);

  // Change: the window refreshes. Incoming offer: the Receive tab, the window forward and a
  // notification, on the main thread.
  EngineLink::OnChange ChangeCallback();
  EngineLink::OnIncoming IncomingCallback();

 private:
  std::mutex mu_;
  DesktopApp* app_ = nullptr;
  DesktopShell* shell_ = nullptr;
};

}  // namespace kestrava::desktop
