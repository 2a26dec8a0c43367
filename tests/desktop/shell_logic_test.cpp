// The shell's plain decisions: toasts, shortcut routing, window and quit decisions, theme words,
// queued paths, the interface language, the offer notification and web-link extraction.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "desktop/balloon_target.hpp"
#include "desktop/http_url.hpp"
#include "desktop/interface_language.hpp"
#include "desktop/offer_notice.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/system_theme.hpp"
#include "desktop/toast_slot.hpp"
#include "desktop/window_policy.hpp"

namespace kestrava::desktop {
namespace {

// Checks free functions and three small state holders with plain values, so no window, event loop
// or engine is needed. Functions with many cases run over tables whose rows pair the inputs with
// the wanted result, and a failing row prints something to identify it by; a new case is a new
// row. ToastSlot, ShellState and BalloonTarget are driven through sequences of calls instead,
// where order matters because reading them can also empty them. Each test builds its own objects
// and shares nothing.
TEST(ToastSlotTest, LaterToastWinsAndATakeClearsIt) {
  ToastSlot slot;
  EXPECT_FALSE(slot.Take().has_value());
  slot.Push({"first", "", ""});
  // The slot holds one toast, so this replaces "first" as a whole: text, action label and action
  // id change together.
  slot.Push({"second", "Undo", "undo-trash"});
  EXPECT_EQ(slot.Take(), (Toast{"second", "Undo", "undo-trash"}));
  EXPECT_FALSE(slot.Take().has_value()) << "shown once";
  slot.Push({"kept", "", ""});
  slot.Push({"", "", ""});  // an empty text is no toast and does not erase one
  EXPECT_EQ(slot.Take()->text, "kept");
}

// Thread i always posts "t" and "a" followed by the same digit. A toast mixed from two posts, such
// as "t2" with "a1", would leave "2" against "1" once the first letters are cut off.
TEST(ToastSlotTest, PostsFromManyThreadsLeaveOneWholeToast) {
  ToastSlot slot;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&slot, i] {
      for (int k = 0; k < 500; ++k) {
        slot.Push({"t" + std::to_string(i), "a" + std::to_string(i), ""});
      }
    });
  // All posts must be finished before the take, so the slot is sure to hold the last one.
  for (auto& t : threads) t.join();
  auto got = slot.Take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text.substr(1), got->actionLabel.substr(1)) << "text and action from one post";
}

// RouteShortcut gets the key, the active tab and the history state, and returns everything that
// should follow as one value, so the routing can be checked without a window.
TEST(ShortcutTest, RoutingTable) {
  const HistoryKeys none;
  // Has an open search and a selection at once, to show that Escape peels off one layer at a time:
  // the first press gives exactly the state of "selected" below, and a second press gives "none".
  const HistoryKeys searching{true, "report", "rec-1", "item-1"};
  const HistoryKeys selected{false, "", "rec-1", "item-1"};
  struct Row {
    const char* why;
    Shortcut key;
    const char* tab;
    HistoryKeys before;
    // In order: the tab to switch to, or nullopt to stay; whether to pick files; whether to
    // refresh; and the history state afterwards. Keys that do not concern the history must hand
    // that state back unchanged.
    ShortcutEffect want;
  };
  const Row rows[] = {
      {"1 receive", Shortcut::Tab1, "send", none, {"receive", false, false, none}},
      {"2 send", Shortcut::Tab2, "receive", none, {"send", false, false, none}},
      {"3 history", Shortcut::Tab3, "receive", none, {"history", false, false, none}},
      {"4 settings", Shortcut::Tab4, "receive", none, {"settings", false, false, none}},
      {"comma settings", Shortcut::Comma, "history", selected, {"settings", false, false, selected}},
      {"O send and pick", Shortcut::Open, "settings", none, {"send", true, false, none}},
      {"R refresh", Shortcut::Refresh, "receive", none, {std::nullopt, false, true, none}},
      {"F on history opens search", Shortcut::Find, "history", none,
       {std::nullopt, false, false, HistoryKeys{true, "", "", ""}}},
      {"F elsewhere nothing", Shortcut::Find, "receive", none, {std::nullopt, false, false, none}},
      {"F on send nothing", Shortcut::Find, "send", selected, {std::nullopt, false, false, selected}},
      {"Escape closes search, keeps selection", Shortcut::Escape, "history", searching,
       {std::nullopt, false, false, HistoryKeys{false, "", "rec-1", "item-1"}}},
      {"Escape clears selection", Shortcut::Escape, "history", selected,
       {std::nullopt, false, false, none}},
      {"Escape elsewhere nothing", Shortcut::Escape, "settings", searching,
       {std::nullopt, false, false, searching}},
  };
  for (const Row& r : rows) EXPECT_EQ(RouteShortcut(r.key, r.tab, r.before), r.want) << r.why;
}

TEST(ShortcutTest, NamesFromTheWindow) {
  EXPECT_EQ(ShortcutByName("1"), Shortcut::Tab1);
  EXPECT_EQ(ShortcutByName("comma"), Shortcut::Comma);
  EXPECT_EQ(ShortcutByName("escape"), Shortcut::Escape);
  // An unknown name gives no value rather than some default shortcut.
  EXPECT_FALSE(ShortcutByName("5").has_value());
  EXPECT_FALSE(ShortcutByName("").has_value());
}

// Hiding needs three things together: no quit under way, a tray, and the close-to-tray setting.
// The second, third and fourth rows each turn one of them round and must proceed.
TEST(WindowPolicyTest, CloseDecisions) {
  struct Row {
    bool quitting, tray, closeToTray;
    CloseAction want;
  };
  const Row rows[] = {
      {false, true, true, CloseAction::Hide},      // the close button hides into the tray
      {false, true, false, CloseAction::Proceed},  // close-to-tray off closes
      {true, true, true, CloseAction::Proceed},    // a quit is never turned into a hide
      {false, false, true, CloseAction::Proceed},  // without a tray the window really closes
      {false, false, false, CloseAction::Proceed},
      {true, false, true, CloseAction::Proceed},
  };
  for (const Row& r : rows)
    EXPECT_EQ(DecideClose(r.quitting, r.tray, r.closeToTray), r.want)
        << r.quitting << r.tray << r.closeToTray;
}

TEST(WindowPolicyTest, QuitAfterLastWindowAndStartVisibility) {
  // The program outlives its last window only when all three arguments are true; the next three
  // checks switch off one at a time.
  EXPECT_FALSE(QuitWhenAllWindowsClosed(true, true, true));
  EXPECT_TRUE(QuitWhenAllWindowsClosed(true, true, false));
  EXPECT_TRUE(QuitWhenAllWindowsClosed(false, true, true));
  EXPECT_TRUE(QuitWhenAllWindowsClosed(true, false, true));

  // A flag counts at any position, as "--tray" after "x" shows, but only when spelled in full:
  // neither the other spelling nor a single dash hides the window.
  const std::vector<std::string> none, minimized{"--minimized"}, tray{"x", "--tray"},
      other{"--minimised", "-tray", "file.txt"};
  EXPECT_FALSE(StartsHidden(none));
  EXPECT_TRUE(StartsHidden(minimized));
  EXPECT_TRUE(StartsHidden(tray));
  EXPECT_FALSE(StartsHidden(other));

  // The arguments are: started hidden, tray present, paths queued.
  EXPECT_FALSE(ShowAtReady(true, true, false));  // hidden into an existing tray
  EXPECT_TRUE(ShowAtReady(true, false, false));  // no tray: always shown
  EXPECT_TRUE(ShowAtReady(true, true, true));    // queued paths show the Send tab
  EXPECT_TRUE(ShowAtReady(false, true, false));
}

TEST(WindowPolicyTest, ThemeIndexMapping) {
  struct Row {
    int index;
    std::string_view mode;
  };
  // An index past either end, here 3 and -1, falls back to "system".
  for (const Row& r : {Row{0, "system"}, Row{1, "light"}, Row{2, "dark"}, Row{3, "system"}, Row{-1, "system"}})
    EXPECT_EQ(ThemeModeForIndex(r.index), r.mode) << r.index;
  EXPECT_EQ(ThemeIndexForMode("dark"), 2);
  EXPECT_EQ(ThemeIndexForMode("light"), 1);
  EXPECT_EQ(ThemeIndexForMode("system"), 0);
  // The words are compared with their case, so "Dark" is unknown and maps to 0 like any other
  // unknown word.
  EXPECT_EQ(ThemeIndexForMode("Dark"), 0);
  EXPECT_EQ(ThemeIndexForMode(""), 0);
  // The second argument is the system's own preference, and it decides only when the mode is
  // "system".
  EXPECT_TRUE(IsDarkTheme("dark", false));
  EXPECT_FALSE(IsDarkTheme("light", true));
  EXPECT_TRUE(IsDarkTheme("system", true));
  EXPECT_FALSE(IsDarkTheme("system", false));
}

// OpenFile returns whether the app exists. While it returns false the path is queued, and
// AppCreated hands the queue over once, in the order of arrival.
TEST(ShellStateTest, PathsOpenedBeforeTheAppAreQueuedOnce) {
  ShellState state;
  EXPECT_FALSE(state.OpenFile("/tmp/a.txt"));
  EXPECT_FALSE(state.OpenFile(""));
  EXPECT_FALSE(state.OpenFile("/tmp/b dir"));
  EXPECT_EQ(state.AppCreated(), (std::vector<std::string>{"/tmp/a.txt", "/tmp/b dir"}));
  EXPECT_TRUE(state.AppExists());
  EXPECT_TRUE(state.OpenFile("/tmp/c")) << "with an app, the caller hands it over";
  EXPECT_FALSE(state.OpenFile("")) << "an empty path is dropped";
  // "/tmp/c" was left to the caller and not queued as well; otherwise it would be opened twice.
  EXPECT_TRUE(state.AppCreated().empty());
  state.SetQuitting(true);
  EXPECT_TRUE(state.Quitting());
  state.SetQuitting(false);
  EXPECT_FALSE(state.Quitting());
}

TEST(InterfaceLanguageTest, SystemPreferencesMatchTheCatalogue) {
  struct Row {
    std::vector<std::string> preferred;
    std::string want;
  };
  // Preferences are tried in order: "xx-YY" matches nothing, so "de-AT" decides. A region without
  // its own entry is dropped, giving "de", while one that has an entry stays, as in "en-GB".
  // Underscores count as hyphens, and "en" is the last resort.
  const Row rows[] = {
      {{"ar-EG"}, "ar"},
      {{"ar_SA"}, "ar"},
      {{"th-TH", "en-US"}, "th"},
      {{"zh-Hant-TW"}, "zh-Hant-TW"},
      {{"zh-Hant-MO"}, "zh-Hant-HK"},  // Macau follows Hong Kong
      {{"xx-YY", "de-AT"}, "de"},
      {{"C"}, "en"},
      {{}, "en"},
      {{"en-GB"}, "en-GB"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchInterfaceLanguage(r.preferred), r.want)
        << (r.preferred.empty() ? "(none)" : r.preferred[0]);
  }
}

TEST(OfferNoticeTest, TitleCountsBatchItemsAndBodyShowsTheSize) {
  quicktransfer::PendingOffer offer;
  offer.SessionID = "3f1c";
  offer.SenderName = "Pixel 8";
  offer.Manifest.Kind = quicktransfer::ItemKind::kBatch;
  offer.Manifest.Name = "3 items";
  // 1536 / 1024 = 1.5, hence "1.5 KiB" in the body.
  offer.Manifest.SizeBytes = 1536;
  // Only the number of items matters for the title, so empty manifests are enough.
  offer.Manifest.Items = std::vector<quicktransfer::Manifest>(3);
  EXPECT_EQ(IncomingOfferNotice(offer, "en"),
            (OfferNotice{"offer-3f1c", "Pixel 8 wants to send 3 item(s)", "3 items (1.5 KiB)"}));

  // Starts from an empty manifest so that the three batch items do not linger; a single file
  // without items counts as one.
  offer.Manifest = {};
  offer.Manifest.Kind = quicktransfer::ItemKind::kFile;
  offer.Manifest.Name = "report.pdf";
  // The largest size still written in bytes; 1024 would be the first full KiB.
  offer.Manifest.SizeBytes = 1023;
  EXPECT_EQ(IncomingOfferNotice(offer, "en"),
            (OfferNotice{"offer-3f1c", "Pixel 8 wants to send 1 item(s)", "report.pdf (1023 B)"}));
}

TEST(HttpUrlTest, FirstWebLinkTable) {
  struct Row {
    const char* text;
    const char* want;
  };
  // Scheme and host come back in lower case while the path keeps its case. Words with another
  // scheme, or with no host, are passed over and the search goes on; a bare host name is not taken
  // for a link.
  const Row rows[] = {
      {"see https://example.com/a?b=1 and more", "https://example.com/a?b=1"},
      {"HTTP://Example.COM/Path", "http://example.com/Path"},
      {"ftp://files.example.com http://second.example", "http://second.example"},
      {"mailto:a@b.c https://x.example/", "https://x.example/"},
      {"http:// https:///nohost", ""},
      {"no links here", ""},
      {"", ""},
      {"\thttps://tab.example\n", "https://tab.example"},
      {"example.com www.example.com", ""},
      {"https://bad host.example", "https://bad"},  // words end at whitespace
  };
  for (const Row& r : rows)
    EXPECT_EQ(extractFirstHTTPURL(QString::fromUtf8(r.text)).toStdString(), r.want) << r.text;
}

TEST(BalloonTargetTest, AClickOpensTheNewestShownOfferOnce) {
  BalloonTarget target;
  EXPECT_FALSE(target.Clicked().has_value()) << "no balloon shown yet";
  target.Shown("offer-a");
  target.Shown("offer-b");  // replaces the first balloon on screen
  // Only the newest id is remembered: after this click "offer-a" does not come back.
  EXPECT_EQ(target.Clicked(), "offer-b");
  EXPECT_FALSE(target.Clicked().has_value()) << "a clicked balloon is gone";
  target.Shown("offer-c");
  target.Withdrawn();  // the window came forward and took the balloons away
  EXPECT_FALSE(target.Clicked().has_value());
}

// When the setting is present it alone decides. Without it the window colour's lightness does,
// with 127 still dark and 128 already light.
TEST(SystemThemeTest, TheSystemsAppSettingOutranksThePalette) {
  struct Row {
    std::optional<bool> appsUseLight;
    int windowLightness;
    bool dark;
  };
  const Row rows[] = {
      {std::nullopt, 20, true},   // a dark palette
      {std::nullopt, 127, true},  // the last dark value
      {std::nullopt, 128, false},
      {std::nullopt, 240, false},
      {false, 240, true},  // the setting says dark although the palette is still light (Qt 6.4)
      {true, 20, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(PrefersDark(r.appsUseLight, r.windowLightness), r.dark)
        << (r.appsUseLight ? (*r.appsUseLight ? "light" : "dark") : "unset") << " " << r.windowLightness;
}

}  // namespace
}  // namespace kestrava::desktop
