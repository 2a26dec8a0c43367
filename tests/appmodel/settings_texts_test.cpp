// The Settings screen's computed texts: folder, trusted devices, info paragraphs, About links and
// the language picker's choice.
#include "appmodel/settings_texts.hpp"

#include <gtest/gtest.h>

namespace kestrava::appmodel {
namespace {

TEST(SettingsTexts, SaveFolderTrustedDeviceAndInfoParagraphs) {
  // Two trailing segments are kept, enough to tell one user's folder from another's without
  // showing the whole path.
  EXPECT_EQ(saveFolderSubtitle("/home/ana/Downloads"), "ana/Downloads");
  // The closing slash must not count as an empty last segment, or the subtitle would read
  // "Downloads/".
  EXPECT_EQ(saveFolderSubtitle("/home/ana/Downloads/"), "ana/Downloads");
  // With one segment there is no parent to show, so the path comes back whole, leading slash
  // included.
  EXPECT_EQ(saveFolderSubtitle("/Downloads"), "/Downloads");

  // Filler behind the eight characters "0123abcd". The expected details below end after those
  // eight, so the rest of the fingerprint must not reach the screen.
  const std::string cert(64, 'a');
  EXPECT_EQ(trustedDeviceDetail("Android", "0123abcd" + cert), "Android · #0123abcd");
  // An empty platform takes the separator with it; otherwise the detail would start with " · ".
  EXPECT_EQ(trustedDeviceDetail("", "0123abcd" + cert), "#0123abcd");
  struct Icon {
    const char* platform;
    std::string_view want;
  };
  // Case is ignored ("IOS", "ipados"), but the whole name has to match: "Android TV" gets the
  // laptop, as an empty platform does, so a prefix test would break that row.
  for (const Icon& i : {Icon{"Android", "smartphone"}, Icon{"IOS", "smartphone"}, Icon{"ipados", "smartphone"},
                        Icon{"Windows", "laptop"}, Icon{"", "laptop"}, Icon{"Android TV", "laptop"}})
    EXPECT_EQ(trustedDeviceIcon(i.platform), i.want) << i.platform;

  struct Para {
    const char* body;
    std::vector<std::string> want;
  };
  // A single line feed stays inside its paragraph. A longer run splits once, however many blank
  // lines it holds, and outer spaces go, so no empty paragraph comes out and an empty body gives
  // an empty list.
  const Para paras[] = {
      {"One.", {"One."}},
      {"One.\n\nTwo.", {"One.", "Two."}},
      {"  One.\nstill one \n\n\n\n Two. ", {"One.\nstill one", "Two."}},
      {"\n\nOnly.\n\n", {"Only."}},
      {"", {}},
  };
  for (const Para& p : paras) EXPECT_EQ(settingInfoParagraphs(p.body), p.want) << p.body;
}

TEST(SettingsTexts, AboutLinksCarryTheLanguageQuery) {
  struct Row {
    const char* tag;
    const char* query;
  };
  // The Traditional Chinese tags, in either case, also lead to the zh-Hans page. Japanese, German
  // and the empty tag fall back to English.
  const Row rows[] = {
      {"zh-Hans", "?lang=zh-Hans"}, {"zh-Hant-TW", "?lang=zh-Hans"}, {"zh-Hant-HK", "?lang=zh-Hans"},
      {"ZH-Hant", "?lang=zh-Hans"}, {"en-US", "?lang=en"},           {"ja", "?lang=en"},
      {"de", "?lang=en"},           {"", "?lang=en"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(aboutPageURL("https://kestrava.example", "/terms", r.tag),
              std::string("https://kestrava.example/terms") + r.query)
        << r.tag;
    EXPECT_EQ(aboutPageURL("https://kestrava.example", "/privacy", r.tag),
              std::string("https://kestrava.example/privacy") + r.query)
        << r.tag;
  }
}

TEST(SettingsTexts, LanguagePickerChoice) {
  const std::vector<locales::LanguageOption> options = locales::LanguageOptions("en");
  // The count includes the "Follow System" entry at the front. A fatal check, because front() on
  // an empty list is undefined.
  ASSERT_EQ(options.size(), 43u);
  EXPECT_EQ(options.front().label, "Follow System");
  struct Row {
    const char* tag;
    const char* label;
  };
  const Row rows[] = {
      {"zh-Hant-HK", "繁體中文（香港）"}, {"ZH-HANT-TW", "繁體中文（台灣）"}, {"en-GB", "English (UK)"},
      {"", "Follow System"},             {"zh-Hant", "Follow System"},    {"sw", "Follow System"},
  };
  // Tags match without regard to case but as a whole: "zh-Hant" without its region reads as
  // "Follow System", just like the unlisted "sw".
  for (const Row& r : rows) EXPECT_EQ(languageLabelForTag(options, r.tag), r.label) << r.tag;
  EXPECT_EQ(languageTagForLabel(options, "繁體中文（香港）"), "zh-Hant-HK");
  EXPECT_EQ(languageTagForLabel(options, "Follow System"), "");
  // An unknown label gives the same empty tag as "Follow System", so a caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(languageTagForLabel(options, "Klingon"), "");
  EXPECT_EQ(languageLabelForTag(locales::LanguageOptions("de"), ""), locales::LanguageOptions("de").front().label);
}

}  // namespace
}  // namespace kestrava::appmodel
