// The generated accessors: exact English texts with their special characters, placeholder order,
// and the current-locale accessors.
#include "locales/messages.hpp"

#include <gtest/gtest.h>

#include "locales/app_catalog.hpp"

namespace kestrava::locales {
namespace {

// Calls the message accessors and compares their results with literal texts, which ties together
// the accessor, its key and the English wording. A Messages object is bound to the locale it was
// made with, while free functions such as TrayOpen() use the one last given to SetCurrentLocale().
// That setting outlasts a test, so the tests that change it set it back to "" at the end.
TEST(Messages, PlainEnglishTexts) {
  Messages en{"en"};
  EXPECT_EQ(en.NavReceive(), "Receive");
  EXPECT_EQ(en.StatusReady(), "Ready");
  EXPECT_EQ(en.LanguageSystem(), "Follow System");
  EXPECT_EQ(en.SettingTermsOfService(), "User Agreement");
  EXPECT_EQ(en.HistorySortName(), "Name: A\u2013Z");
  // U+2011 non-breaking hyphens, U+2026 ellipsis.
  EXPECT_EQ(en.DropZoneHint(), "Send files, folders, and text together over encrypted local Wi\u2011Fi");
  EXPECT_EQ(en.EmptyNearbySubtitle(), "Open Kestrava on the same Wi\u2011Fi network, or use a one\u2011time code.");
  EXPECT_EQ(en.ModalConnCodeHint(),
            "Scan the QR code on the sender, or enter the 6\u2011digit code (valid for 2 minutes).");
  EXPECT_EQ(en.ErrTextTooLarge(), "Text exceeds the 64 KiB UTF\u20118 limit.");
  EXPECT_EQ(en.ErrSendUnsupported(),
            "Update Kestrava on the receiving device to accept folders or multi\u2011item batches.");
  EXPECT_EQ(en.TraySendFiles(), "Send Files\u2026");
  EXPECT_EQ(en.EmptyNearbyTitle(), "Looking for nearby devices\u2026");
  EXPECT_EQ(en.SettingTrustedAutoSaveSub(),
            "Only cryptographically verified trusted devices save automatically (conflicts always keep both and "
            "never overwrite); all other devices ask first.\n\nTo add a device, star it on the Send tab or check "
            "\u201CTrust this device\u201D when accepting a transfer.");
}

// Arguments are given by position, in the order in which the English text uses them:
// IncomingSummary(4, "1.5 KiB") puts the count before the size. A wording change that swaps two
// placeholders in English therefore concerns the callers too.
TEST(Messages, PlaceholdersInTheOrderOfTheEnglishText) {
  Messages en{"en"};
  EXPECT_EQ(en.IncomingWantsToSend("Pixel"), "Pixel wants to send");
  EXPECT_EQ(en.IncomingSummary(4, "1.5 KiB"), "4 item(s) \u00B7 1.5 KiB");
  EXPECT_EQ(en.QueueReadyHeader(2, "3.0 MiB"), "Ready to Send (2 item(s) \u00B7 3.0 MiB)");
  EXPECT_EQ(en.TrayStatusPending("Desk", 2), "Desk \u00B7 2 Pending Request(s)");
  // The number must appear as plain digits, without a grouping separator.
  EXPECT_EQ(en.TrayStatusReady("Desk", 53317), "Desk \u00B7 Ready (#53317)");
  EXPECT_EQ(en.TrayStatusWaitingWifi("Desk"), "Desk \u00B7 Waiting for Wi\u2011Fi");
  EXPECT_EQ(en.SendStatusCompleted(5, "Pixel"), "5 item(s) received and confirmed by Pixel.");
  EXPECT_EQ(en.HistoryBatchSummary("Photos", 12), "Photos (12 items)");
  // Takes its number as text, unlike the counts above, which are integers.
  EXPECT_EQ(en.HistoryTrashDaysLeft("29"), "29d left");
  EXPECT_EQ(en.ModalSelectFirstTarget("Pixel"),
            "Please select files, a folder, or text above first, then click Send on \"Pixel\".");
  EXPECT_EQ(en.ModalEmptyTrashBody(3),
            "Permanently delete 3 item(s) and their files from Trash? Storage space will be freed immediately and "
            "this cannot be undone.");
  // A value that looks like a placeholder is inserted as it is.
  EXPECT_EQ(en.ToastDeviceUntrusted("{name}"), "Removed {name} from trusted devices");
}

// Moves the current locale through several values and reads after each change, so an accessor that
// kept an earlier locale's text would fail.
TEST(Messages, CurrentLocaleAccessorsFollowTheCurrentLocale) {
  SetCurrentLocale("");
  EXPECT_EQ(TrayOpen(), "Open Kestrava");
  EXPECT_EQ(NotifyIncomingTitle("Pixel", 3), "Pixel wants to send 3 item(s)");
  SetCurrentLocale("sw");
  // Swahili has no file and shows English, yet the current locale is still reported as the one
  // that was set.
  EXPECT_EQ(CurrentLocale(), "sw");
  EXPECT_EQ(TrayQuit(), "Quit Kestrava");
  EXPECT_EQ(SendStatusSending("Pixel"), "Sending to Pixel\u2026");
  EXPECT_EQ(SendStatusReconnecting(2), "Reconnecting\u2026 (attempt 2)");
  EXPECT_EQ(TrayStatusReady("Desk", 53317), "Desk \u00B7 Ready (#53317)");
  SetCurrentLocale("en-US");
  // The free accessor and a view of the same locale must agree.
  EXPECT_EQ(SettingTrustedAutoSave(), Messages{"en-US"}.SettingTrustedAutoSave());
  EXPECT_EQ(ErrInvalidCode(), "Invalid or expired connection code. Generate a fresh code on the receiving device.");
  // The locales before this one all show English, so the Japanese text is what proves that a
  // switch reaches the accessors. The escapes around the number are full-width parentheses.
  SetCurrentLocale("ja");
  EXPECT_EQ(SendStatusReconnecting(3), "再接続中\u2026\uFF083 回目\uFF09");
  // Puts the setting back so that the result of other tests does not depend on the order in which
  // they run.
  SetCurrentLocale("");
}

TEST(Messages, EveryAccessorOfAViewUsesItsOwnLocale) {
  auto catalog = AppCatalog();
  ASSERT_TRUE(catalog.has_value());
  // The skip leaves the test at once, so it has to come before the locale is changed; otherwise
  // the reset at the end would not run.
  if (!(*catalog)->HasLocale("de")) GTEST_SKIP() << "de.json is not there yet";
  // English is made current on purpose: a German view that used the current locale instead of its
  // own would return English and fail.
  SetCurrentLocale("en");
  // Message() reads the text of de alone, so English reached by fallback cannot make the two sides
  // equal. If the key is missing there, "<missing>" makes the check fail.
  EXPECT_EQ(Messages{"de"}.NavReceive(), (*catalog)->Message("de", "navReceive").value_or("<missing>"));
  EXPECT_EQ(Messages{"de"}.TrayOpen(), (*catalog)->Message("de", "trayOpen").value_or("<missing>"));
  SetCurrentLocale("");
}

}  // namespace
}  // namespace kestrava::locales
