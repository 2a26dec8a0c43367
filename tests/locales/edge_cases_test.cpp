// The catalogue as the program builds it, on the fallback cases users meet: regional wording,
// empty regional files, languages without the trusted-device texts, and languages without a file.
#include <gtest/gtest.h>

#include "key_sets.hpp"
#include "locales/app_catalog.hpp"
#include "locales/messages.hpp"

namespace kestrava::locales {
namespace {

// Runs the fallback rules on the application's own catalogue, which app() fetches for each use.
// Lookup() follows the candidate chain while Message() gives an optional text for one locale, so
// comparing the two shows which file a text came from. Loops over englishKeys() take in new keys
// without a change here.
const Catalog& app() {
  auto catalog = AppCatalog();
  EXPECT_TRUE(catalog.has_value()) << catalog.error().Text();
  return **catalog;
}

std::vector<std::string> englishKeys() { return app().Keys("en"); }

// These cases read translations; until a translator's file exists the case cannot say anything.
#define REQUIRE_LOCALES(...)                                                   \
  for (const char* tag : {__VA_ARGS__}) {                                      \
    if (!app().HasLocale(tag)) GTEST_SKIP() << tag << ".json is not there yet"; \
  }

TEST(EdgeCases, AppCatalogueBuildsFromTheEmbeddedFiles) {
  auto catalog = AppCatalog();
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Text();
  EXPECT_TRUE((*catalog)->HasLocale("en"));
  // The same count is checked on en.json in locale_files_test.cpp, so adding an English key means
  // changing both.
  EXPECT_EQ(englishKeys().size(), 179u);
}

TEST(EdgeCases, EnglishCanadaSaysColourAndOtherwiseEnglish) {
  REQUIRE_LOCALES("en-CA");
  Messages ca{"en-CA"};
  EXPECT_EQ(ca.SettingAppearance(), "Colour & Appearance");
  // Copied rather than bound by reference into the map, because RegionalKeys() returns a temporary
  // that is gone after this statement.
  auto overridden = testing::RegionalKeys().at("en-CA");
  for (const std::string& key : englishKeys()) {
    if (overridden.contains(key)) continue;
    EXPECT_EQ(app().Lookup("en-CA", key), app().Lookup("en", key)) << key;
  }
}

TEST(EdgeCases, EmptyRegionalFilesEqualTheirParents) {
  REQUIRE_LOCALES("en-US", "es-ES", "fr-FR", "pt-BR", "zh-Hant-TW", "en", "es", "fr", "pt", "zh-Hant");
  const std::pair<const char*, const char*> pairs[] = {
      {"en-US", "en"}, {"es-ES", "es"}, {"fr-FR", "fr"}, {"pt-BR", "pt"}, {"zh-Hant-TW", "zh-Hant"}};
  for (const auto& [regional, parent] : pairs) {
    // Equal lookups alone would also pass if the regional file repeated its parent's texts, so the
    // file must have no keys of its own.
    EXPECT_TRUE(app().Keys(regional).empty()) << regional;
    for (const std::string& key : englishKeys()) {
      EXPECT_EQ(app().Lookup(regional, key), app().Lookup(parent, key)) << regional << " " << key;
    }
  }
}

TEST(EdgeCases, ItalianShowsTrustedDeviceTextsInEnglish) {
  REQUIRE_LOCALES("it");
  Messages it{"it"}, en{"en"};
  EXPECT_EQ(it.SectionTrustedDevices(), en.SectionTrustedDevices());
  EXPECT_EQ(it.BadgeTrusted(), "Trusted");
  EXPECT_EQ(it.ToastDeviceTrusted("Pixel"), "Trusted Pixel for automatic saving");
  for (const std::string& key : englishKeys()) {
    if (testing::kTrustedKeys.contains(key)) {
      EXPECT_EQ(app().Lookup("it", key), app().Lookup("en", key)) << key;
    } else {
      // Outside the trusted-device keys the text must come from it.json itself. A key missing
      // there gives "<missing>", which fails the comparison and names the key.
      EXPECT_EQ(app().Lookup("it", key), app().Message("it", key).value_or("<missing>")) << key;
    }
  }
}

// Takes one key from each side: navSettings is overridden in pt-PT and must differ from pt, while
// btnAccept is absent there and must come from pt. The last check rules out that the text came
// from English.
TEST(EdgeCases, PortugalMixesItsOwnAndPortugueseTexts) {
  REQUIRE_LOCALES("pt-PT", "pt");
  Messages ptPT{"pt-PT"};
  EXPECT_EQ(ptPT.NavSettings(), app().Message("pt-PT", "navSettings").value_or("<missing>"));
  EXPECT_NE(ptPT.NavSettings(), app().Message("pt", "navSettings").value_or("<missing>"));
  EXPECT_EQ(ptPT.BtnAccept(), app().Message("pt", "btnAccept").value_or("<missing>"));
  EXPECT_FALSE(app().Message("pt-PT", "btnAccept").has_value());
  EXPECT_NE(ptPT.BtnAccept(), Messages{"en"}.BtnAccept());
}

TEST(EdgeCases, LanguageWithoutAFileIsAllEnglish) {
  // The tag with a region checks that a longer chain without files also ends in English.
  for (const char* tag : {"sw", "sw-KE"}) {
    for (const std::string& key : englishKeys()) {
      EXPECT_EQ(app().Lookup(tag, key), app().Message("en", key).value()) << tag << " " << key;
    }
  }
  EXPECT_EQ(Messages{"sw"}.NavReceive(), "Receive");
}

TEST(EdgeCases, IncomingNotificationTitle) {
  EXPECT_EQ(Messages{"en"}.NotifyIncomingTitle("Pixel", 3), "Pixel wants to send 3 item(s)");
  // The en-US file has no texts, so this one is found in en and still gets its values filled in.
  EXPECT_EQ(Messages{"en-US"}.NotifyIncomingTitle("Pixel", 3), "Pixel wants to send 3 item(s)");
}

}  // namespace
}  // namespace kestrava::locales
