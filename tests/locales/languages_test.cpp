// The language picker's table.
#include "locales/languages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "key_sets.hpp"
#include "locales/locale_tag.hpp"

namespace kestrava::locales {
namespace {

// Pins the language table by its size, by entries at chosen positions and by the locales it leaves
// out. LanguageOptions() puts one more entry in front of the 42 languages, so positions shift by
// one: en-US moves from 0 to 1 and Türkçe from 41 to 42.
TEST(Languages, FortyTwoSelectableInOrder) {
  auto langs = SelectableLanguages();
  ASSERT_EQ(langs.size(), 42u);
  EXPECT_EQ(langs[0].tag, "en-US");
  EXPECT_EQ(langs[0].label, "English (US)");
  EXPECT_EQ(langs[5].label, "繁體中文（台灣）");
  EXPECT_EQ(langs[6].tag, "zh-Hant-HK");
  EXPECT_EQ(langs[14].label, "Español (Latinoamérica)");
  EXPECT_EQ(langs[19].tag, "da");
  EXPECT_EQ(langs[20].label, "Norsk bokmål");
  EXPECT_EQ(langs[41].tag, "tr");
  EXPECT_EQ(langs[41].label, "Türkçe");
}

TEST(Languages, EveryTagIsALocaleExceptTheParentOnlyBases) {
  std::set<std::string> tags;
  for (const Language& l : SelectableLanguages()) {
    EXPECT_TRUE(IsNormalisedTag(l.tag)) << l.tag;
    tags.insert(std::string(l.tag));
  }
  // The set still has 42 members, so no tag appears twice.
  EXPECT_EQ(tags.size(), 42u);
  std::set<std::string> notOffered;
  for (const std::string& t : testing::AllLocales()) {
    if (!tags.contains(t)) notOffered.insert(t);
  }
  // Five of the 47 locales are left out, so the other 42 are in the table. As it has 42 different
  // tags, none of them can lack a locale.
  EXPECT_EQ(notOffered, (std::set<std::string>{"en", "es", "fr", "pt", "zh-Hant"}));
}

TEST(Languages, PickerStartsWithFollowSystem) {
  auto options = LanguageOptions("en");
  ASSERT_EQ(options.size(), 43u);
  EXPECT_EQ(options[0].tag, "");
  EXPECT_EQ(options[0].label, "Follow System");
  EXPECT_EQ(options[1].tag, "en-US");
  EXPECT_EQ(options[42].label, "Türkçe");
}

}  // namespace
}  // namespace kestrava::locales
