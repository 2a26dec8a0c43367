// The ready step of the program's start: the tray first (when the desktop has one), then the
// window. The program and the desktop benchmark both start through it.
#pragma once

#include <memory>

namespace kestrava::desktop {

class DesktopApp;
class DesktopShell;
class EngineLink;
class Notifier;
class ShellState;
class SystemTray;

// What the running program is made of once the window can open.
struct ReadyParts {
  DesktopApp& app;
  EngineLink& engine;
  DesktopShell& shell;
  ShellState& state;
  Notifier& notifier;
  std::unique_ptr<SystemTray>& tray;
};

// Creates the tray and wires it to the window and the app record, then the window, hidden only
// when asked and a tray can bring it back. False when the window failed to load.
bool OpenAtReady(const ReadyParts& run, bool startHidden, bool pathsQueued);

}  // namespace kestrava::desktop
