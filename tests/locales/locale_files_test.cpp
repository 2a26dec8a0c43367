// Checks every locale file present in src/locales/l10n: JSON, "@@locale", the key set of its kind,
// placeholders against English, and that translations are not English copies.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "key_sets.hpp"
#include "locales/embedded_files.hpp"

namespace kestrava::locales {
namespace {

namespace fs = std::filesystem;
using testing::AllLocales;

// A base-language file fails when more than this share of its texts equals English.
constexpr double kMaxEnglishShare = 0.5;

// The build must define KESTRAVA_L10N_DIR as a path string. The tests read the files there at run
// time, apart from the copies embedded in the program.
fs::path l10nDir() { return fs::path(KESTRAVA_L10N_DIR); }

// Binary mode keeps line endings as they are, which the byte comparison with the embedded copies
// needs. A file that cannot be opened gives an empty string, which then fails to parse as JSON.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the tags without their extension, so en-GB.json becomes en-GB. Directory order is
// unspecified; sorting makes the test order stable and lets the result be compared with the
// embedded names.
std::vector<std::string> presentLocales() {
  std::vector<std::string> tags;
  for (const auto& e : fs::directory_iterator(l10nDir())) {
    if (e.path().extension() == ".json") tags.push_back(e.path().stem().string());
  }
  std::ranges::sort(tags);
  return tags;
}

// Turns a broken file, or one that is not an object, into an empty object. The reason is lost
// here, so IsAJsonObjectNamingItsLocale parses for itself to report it.
boost::json::object parseObject(const std::string& tag) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(readFile(l10nDir() / (tag + ".json")), ec);
  if (ec || !v.is_object()) return {};
  return v.get_object();
}

// Collects names without braces and keeps repeats but not order: "{b} {a} {a}" gives a, a, b. A
// translation may therefore move placeholders but not drop or double one.
std::multiset<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
  std::multiset<std::string> names;
  // The regex iterators point into this string, so the copy has to outlive the loop.
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Derives the key set from the locale's kind. Locales in kEmptyLocales reach the last return and
// must have no keys; an unknown tag gets there too and is reported by IsOneOfTheFortySevenLocales.
std::set<std::string> expectedKeys(const std::string& tag, const std::vector<std::string>& englishKeys) {
  if (testing::kCompleteLocales.contains(tag)) return {englishKeys.begin(), englishKeys.end()};
  if (testing::kWithoutTrustedLocales.contains(tag)) {
    std::set<std::string> keys;
    for (const auto& k : englishKeys) {
      if (!testing::kTrustedKeys.contains(k)) keys.insert(k);
    }
    return keys;
  }
  // Kept in a variable because the iterator found below points into this map.
  auto regional = testing::RegionalKeys();
  if (auto it = regional.find(tag); it != regional.end()) return it->second;
  return {};
}

class LocaleFileTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs before each test and parses en.json again. Members that begin with @ are metadata and
  // stay out of englishKeys_.
  void SetUp() override {
    english_ = parseObject("en");
    for (const auto& m : english_) {
      if (!m.key().starts_with("@")) englishKeys_.emplace_back(m.key());
    }
  }
  boost::json::object english_;
  std::vector<std::string> englishKeys_;
};

TEST_P(LocaleFileTest, IsOneOfTheFortySevenLocales) { EXPECT_TRUE(AllLocales().contains(GetParam())); }

TEST_P(LocaleFileTest, IsAJsonObjectNamingItsLocale) {
  const std::string& tag = GetParam();
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(readFile(l10nDir() / (tag + ".json")), ec);
  // The order of these assertions matters: each one ends the test before a later line would read a
  // value that is missing or has the wrong type.
  ASSERT_FALSE(ec) << tag << ".json: " << ec.message();
  ASSERT_TRUE(v.is_object());
  const auto& obj = v.get_object();
  ASSERT_TRUE(obj.contains("@@locale"));
  ASSERT_TRUE(obj.at("@@locale").is_string());
  // Catches a file that was copied from another language and kept the old tag.
  EXPECT_EQ(std::string_view(obj.at("@@locale").get_string()), tag);
}

TEST_P(LocaleFileTest, HoldsExactlyTheKeysOfItsKind) {
  const std::string& tag = GetParam();
  boost::json::object obj = parseObject(tag);
  std::set<std::string> have;
  for (const auto& m : obj) {
    std::string key(m.key());
    if (key == "@@locale") continue;
    if (key.starts_with("@")) {
      EXPECT_EQ(tag, "en") << "placeholder declaration " << key << " belongs only in en.json";
      continue;
    }
    // A value of the wrong type fails here, but its key is still recorded below, so it is not
    // reported as missing as well.
    EXPECT_TRUE(m.value().is_string()) << tag << ": " << key << " is not a string";
    have.insert(key);
  }
  std::set<std::string> want = expectedKeys(tag, englishKeys_);
  std::vector<std::string> missing, unexpected;
  // set_difference needs both inputs sorted, which std::set provides. Running it in both
  // directions separates missing keys from unexpected ones.
  std::ranges::set_difference(want, have, std::back_inserter(missing));
  std::ranges::set_difference(have, want, std::back_inserter(unexpected));
  EXPECT_TRUE(missing.empty()) << tag << " misses " << ::testing::PrintToString(missing);
  EXPECT_TRUE(unexpected.empty()) << tag << " has unexpected " << ::testing::PrintToString(unexpected);
}

TEST_P(LocaleFileTest, KeepsExactlyThePlaceholdersOfEnglish) {
  const std::string& tag = GetParam();
  for (const auto& m : parseObject(tag)) {
    // Leaves out metadata, and also values and keys that HoldsExactlyTheKeysOfItsKind already
    // reports.
    if (m.key().starts_with("@") || !m.value().is_string() || !english_.contains(m.key())) continue;
    std::string_view text = m.value().get_string();
    std::string_view english = english_.at(m.key()).get_string();
    EXPECT_EQ(placeholders(text), placeholders(english)) << tag << ": " << m.key() << " = " << text;
    // The placeholder pattern passes over malformed braces: "B {x" simply yields no name. This
    // check finds them, also where the English text has no placeholders.
    EXPECT_TRUE(IsUsableMessage(text)) << tag << ": " << m.key() << " has braces outside {name}: " << text;
    EXPECT_FALSE(text.empty()) << tag << ": " << m.key() << " is empty";
  }
}

// Only translated base languages: English itself and the regional overrides are not translations of it.
class BaseLanguageFileTest : public LocaleFileTest {};

TEST_P(BaseLanguageFileTest, IsNotMostlyEnglish) {
  const std::string& tag = GetParam();
  int texts = 0, same = 0;
  for (const auto& m : parseObject(tag)) {
    if (m.key().starts_with("@") || !m.value().is_string() || !english_.contains(m.key())) continue;
    ++texts;
    if (m.value().get_string() == english_.at(m.key()).get_string()) ++same;
  }
  // Without this, a file that could not be parsed would pass, as 0 of 0 texts is within the limit.
  EXPECT_GT(texts, 0) << tag;
  // With 179 texts the limit is 89.5, so 89 equal texts pass and 90 fail.
  EXPECT_LE(same, kMaxEnglishShare * texts) << tag << ": " << same << " of " << texts << " texts equal English";
}

// Hyphens are not allowed in GoogleTest names, so zh-Hant becomes zh_Hant.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::ranges::replace(name, '-', '_');
  return name;
}

// Regional files are left out because they hold only overrides or nothing, and English would equal
// itself in every text.
std::vector<std::string> presentTranslatedBaseLocales() {
  std::vector<std::string> tags;
  for (const std::string& t : presentLocales()) {
    if (t != "en" && (testing::kCompleteLocales.contains(t) || testing::kWithoutTrustedLocales.contains(t))) {
      tags.push_back(t);
    }
  }
  return tags;
}

// One round of tests for each file found on disk, so a new file is checked without being listed
// here.
INSTANTIATE_TEST_SUITE_P(Present, LocaleFileTest, ::testing::ValuesIn(presentLocales()), testName);
// Although the fixture derives from LocaleFileTest, only tests declared for BaseLanguageFileTest
// run in this suite; the inherited fixture just supplies the English texts.
INSTANTIATE_TEST_SUITE_P(Present, BaseLanguageFileTest, ::testing::ValuesIn(presentTranslatedBaseLocales()),
                         testName);
// The list of translated languages can be empty, for example when only en.json is there, and
// GoogleTest would otherwise report the suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BaseLanguageFileTest);

// Each text's metadata sits under "@" plus its key. A text without such an entry must have no
// placeholders, and a declared name that the text does not use fails as well.
TEST(EnglishFile, DeclaresExactlyThePlaceholdersOfEachText) {
  boost::json::object en = parseObject("en");
  for (const auto& m : en) {
    if (m.key().starts_with("@")) continue;
    std::multiset<std::string> used = placeholders(m.value().get_string());
    std::string declKey = "@" + std::string(m.key());
    std::multiset<std::string> declared;
    if (en.contains(declKey)) {
      for (const auto& p : en.at(declKey).at("placeholders").get_object()) {
        declared.insert(std::string(p.key()));
        std::string_view type = p.value().at("type").get_string();
        EXPECT_TRUE(type == "String" || type == "int") << declKey << "." << p.key() << " has type " << type;
      }
    }
    // A declaration names each placeholder once, however often the text uses it, so repeats are
    // removed before the comparison.
    std::set<std::string> usedOnce(used.begin(), used.end());
    EXPECT_EQ(std::multiset<std::string>(usedOnce.begin(), usedOnce.end()), declared) << m.key();
  }
  EXPECT_EQ(std::string_view(en.begin()->key()), "@@locale");
}

// Boost.JSON objects keep their members in file order, so these positions check the order in
// en.json. A key inserted in the middle shifts the later ones and means updating the numbers; 164
// to 173 are the ten trusted-device keys.
TEST(EnglishFile, HoldsTheKeysInTheirOrder) {
  boost::json::object en = parseObject("en");
  std::vector<std::string> keys;
  for (const auto& m : en) {
    if (!m.key().starts_with("@")) keys.emplace_back(m.key());
  }
  ASSERT_EQ(keys.size(), 179u);
  EXPECT_EQ(keys.front(), "navReceive");
  EXPECT_EQ(keys[4], "statusReady");
  EXPECT_EQ(keys[116], "notifyIncomingTitle");
  EXPECT_EQ(keys[164], "sectionTrustedDevices");
  EXPECT_EQ(keys[173], "toastDeviceUntrusted");
  EXPECT_EQ(keys[174], "sendStatusReconnecting");
  EXPECT_EQ(keys[177], "historyResumable");
  EXPECT_EQ(keys.back(), "btnResumeSend");
}

TEST(LocaleFiles, TheBuildEmbedsEveryFilePresent) {
  std::vector<std::string> embedded;
  // Removes the five characters of ".json" so that the names compare with the tags from disk.
  for (const EmbeddedFile& f : EmbeddedLocaleFiles()) embedded.emplace_back(f.name.substr(0, f.name.size() - 5));
  std::ranges::sort(embedded);
  EXPECT_EQ(embedded, presentLocales());
  for (const LocaleFile& f : EmbeddedLocaleFileContents()) {
    // Here the name still has its extension. A difference means that the embedded copy is not the
    // same as the file now on disk.
    EXPECT_EQ(f.content, readFile(l10nDir() / f.name)) << f.name;
  }
}

// Fails until every translation has arrived.
TEST(LocaleFiles, AllFortySevenArePresent) {
  std::set<std::string> present;
  for (const auto& t : presentLocales()) present.insert(t);
  std::vector<std::string> missing;
  std::ranges::set_difference(AllLocales(), present, std::back_inserter(missing));
  // Checks the lists in key_sets.hpp rather than the disk, so a tag lost from them or entered
  // twice is noticed even when no file is missing.
  EXPECT_EQ(AllLocales().size(), 47u);
  EXPECT_TRUE(missing.empty()) << "missing locale files: " << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace kestrava::locales
