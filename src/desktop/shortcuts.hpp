// The main window's keyboard shortcuts and what each does in the current state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrava::desktop {

enum class Shortcut { Tab1, Tab2, Tab3, Tab4, Comma, Open, Refresh, Find, Escape };

// The history screen's state that Find and Escape act on.
struct HistoryKeys {
  bool searchOpen = false;
  std::string searchQuery;
  std::string selectedID;
  std::string selectedItemID;
  bool operator==(const HistoryKeys&) const = default;
};

struct ShortcutEffect {
  std::optional<std::string> activeTab;  // the tab to switch to
  bool pickFiles = false;                // open the file picker (after switching)
  bool refreshDiscovery = false;         // re-announce and query, with the "Scanning…" toast
  HistoryKeys history;                   // the history state after the shortcut
  bool operator==(const ShortcutEffect&) const = default;
};

// Find and Escape act only on the history tab; elsewhere they change nothing.
ShortcutEffect RouteShortcut(Shortcut key, std::string_view activeTab, const HistoryKeys& history);

// The shortcut named in QML ("1".."4", "comma", "open", "refresh", "find", "escape").
std::optional<Shortcut> ShortcutByName(std::string_view name);

}  // namespace kestrava::desktop
