// Window and process decisions.
#include "desktop/window_policy.hpp"

#include <algorithm>

namespace kestrava::desktop {

bool StartsHidden(std::span<const std::string> args) {
  // Whole arguments are compared, so "--tray=1" does not match, and an empty list gives false.
  return std::ranges::any_of(args, [](const std::string& a) { return a == "--minimized" || a == "--tray"; });
}

bool ShowAtReady(bool startHidden, bool hasTray, bool pathsQueued) {
  // With startHidden true but no tray the inner test is false, so the window shows.
  return pathsQueued || !(startHidden && hasTray);
}

CloseAction DecideClose(bool quitting, bool hasTray, bool closeToTray) {
  if (quitting || !hasTray) return CloseAction::Proceed;
  return closeToTray ? CloseAction::Hide : CloseAction::Proceed;
}

bool QuitWhenAllWindowsClosed(bool hasTray, bool appExists, bool closeToTray) {
  return !(hasTray && appExists && closeToTray);
}

std::string_view ThemeModeForIndex(int index) {
  // Any index other than 1 or 2, negative ones included, means "system".
  if (index == 1) return "light";
  if (index == 2) return "dark";
  return "system";
}

int ThemeIndexForMode(std::string_view mode) {
  if (mode == "dark") return 2;
  if (mode == "light") return 1;
  // Unknown words map to 0, which ThemeModeForIndex turns back into "system".
  return 0;
}

bool IsDarkTheme(std::string_view mode, bool systemPrefersDark) {
  if (mode == "dark") return true;
  if (mode == "light") return false;
  return systemPrefersDark;
}

}  // namespace kestrava::desktop
