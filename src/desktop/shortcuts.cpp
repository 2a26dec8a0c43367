// Shortcut routing.
#include "desktop/shortcuts.hpp"

namespace kestrava::desktop {

// Maps a key to a description of its effect and changes nothing itself; the caller applies the
// result. ShortcutByName() turns the QML name into the key first, and gives nullopt for an unknown
// one.
ShortcutEffect RouteShortcut(Shortcut key, std::string_view activeTab, const HistoryKeys& history) {
  ShortcutEffect e;
  // Starts from the present history state, so keys that do not touch it hand it back unchanged.
  e.history = history;
  switch (key) {
    case Shortcut::Tab1: e.activeTab = "receive"; break;
    case Shortcut::Tab2: e.activeTab = "send"; break;
    case Shortcut::Tab3: e.activeTab = "history"; break;
    case Shortcut::Tab4:
    case Shortcut::Comma: e.activeTab = "settings"; break;
    case Shortcut::Open:
      e.activeTab = "send";
      e.pickFiles = true;
      break;
    case Shortcut::Refresh: e.refreshDiscovery = true; break;
    case Shortcut::Find:
      if (activeTab == "history") e.history.searchOpen = true;
      break;
    case Shortcut::Escape:
      if (activeTab != "history") break;
      // One press undoes one layer: with search open and a row selected, the first Escape closes
      // the search and the second clears the selection.
      if (history.searchOpen) {
        e.history.searchQuery.clear();
        e.history.searchOpen = false;
      } else if (!history.selectedID.empty()) {
        e.history.selectedID.clear();
        e.history.selectedItemID.clear();
      }
      break;
  }
  return e;
}

std::optional<Shortcut> ShortcutByName(std::string_view name) {
  if (name == "1") return Shortcut::Tab1;
  if (name == "2") return Shortcut::Tab2;
  if (name == "3") return Shortcut::Tab3;
  if (name == "4") return Shortcut::Tab4;
  if (name == "comma") return Shortcut::Comma;
  if (name == "open") return Shortcut::Open;
  if (name == "refresh") return Shortcut::Refresh;
  if (name == "find") return Shortcut::Find;
  if (name == "escape") return Shortcut::Escape;
  return std::nullopt;
}

}  // namespace kestrava::desktop
