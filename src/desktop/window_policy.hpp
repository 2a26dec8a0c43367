// The shell's decisions about the window and the process: starting hidden, what the close
// button does, whether closing the last window quits, and the theme choice's words.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrava::desktop {

// "--minimized" or "--tray" anywhere after the program name.
bool StartsHidden(std::span<const std::string> argsAfterProgram);

// At the ready step: hidden only when asked and a tray exists to bring it back, and never while
// paths wait in the send queue.
bool ShowAtReady(bool startHidden, bool hasTray, bool pathsQueued);

enum class CloseAction { Proceed, Hide };
// The window's close request: hidden instead only while not quitting, with a tray, with
// close-to-tray on.
CloseAction DecideClose(bool quitting, bool hasTray, bool closeToTray);

// After the last window closed: stay in the tray only with a tray, an app and close-to-tray.
bool QuitWhenAllWindowsClosed(bool hasTray, bool appExists, bool closeToTray);

// Appearance segments: 0 system, 1 light, 2 dark.
std::string_view ThemeModeForIndex(int index);
int ThemeIndexForMode(std::string_view mode);
// Whether a theme word means the dark colours, given what the system prefers.
bool IsDarkTheme(std::string_view mode, bool systemPrefersDark);

}  // namespace kestrava::desktop
