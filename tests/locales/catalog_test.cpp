// The catalogue on hand-made files: creation rules, parsing tolerance, candidates, lookup,
// formatting and concurrent first use.
#include "locales/catalog.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "key_sets.hpp"
#include "locales/locale_tag.hpp"

namespace kestrava::locales {
namespace {

// Builds catalogues from JSON text held in memory and compares creation errors, candidate chains,
// lookups and formatted texts with hand-written expectations. Cases that need particular contents
// pass name and text pairs through files(), while the candidate cases and the locale count share
// fullCatalog(), which makes one marker file for each tag in AllLocales(). Catalog::Create returns
// a result that holds either an owning pointer or an error, hence the double dereference in front
// of each call. Larger groups of cases are tables that feed parameterised tests.
std::vector<LocaleFile> files(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<LocaleFile> out;
  for (const auto& [name, content] : list) out.push_back({name, content});
  return out;
}

// A catalogue with all 47 locale names (each file empty but for a marker text), so that candidate
// chains do not depend on which translations exist.
std::unique_ptr<Catalog> fullCatalog() {
  std::vector<LocaleFile> all;
  for (const std::string& tag : testing::AllLocales()) {
    // The raw strings leave a quote open on each side of the tag. For "de" the pieces join to
    // {"@@locale": "de", "which": "de"}.
    all.push_back({tag + ".json", R"({"@@locale": ")" + tag + R"(", "which": ")" + tag + R"("})"});
  }
  auto catalog = Catalog::Create(std::move(all));
  EXPECT_TRUE(catalog.has_value());
  // Moves the owning pointer out of the result, so the caller holds the catalogue.
  return std::move(*catalog);
}

// One refused file set. The text in why is printed on failure and also becomes the test name, so
// it must be unique in the table; error is the complete expected message.
struct CreateCase {
  const char* why;
  std::vector<std::string> names;
  const char* error;
};

class CreateFailureTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateFailureTest, RefusesTheFileSet) {
  std::vector<LocaleFile> list;
  // Each file holds an empty object, so the names alone can cause the refusal.
  for (const auto& n : GetParam().names) list.push_back({n, "{}"});
  auto catalog = Catalog::Create(std::move(list));
  // Stops the test if creation succeeded, so that error() is read only from a failed result.
  ASSERT_FALSE(catalog.has_value()) << GetParam().why;
  EXPECT_EQ(catalog.error().Text(), GetParam().error) << GetParam().why;
}

// Each row but the one without a source language includes en.json, so the odd name is the sole
// reason for the error. In that row en-GB.json is present and still does not stand in for en.json.
INSTANTIATE_TEST_SUITE_P(
    Names, CreateFailureTest,
    ::testing::Values(
        CreateCase{"underscore instead of hyphen", {"en.json", "en_US.json"},
                   "locale file name is not a normalised language tag: en_US.json"},
        CreateCase{"lower-case region", {"en.json", "en-us.json"},
                   "locale file name is not a normalised language tag: en-us.json"},
        CreateCase{"lower-case script", {"en.json", "zh-hant.json"},
                   "locale file name is not a normalised language tag: zh-hant.json"},
        CreateCase{"deprecated language code", {"en.json", "iw.json"},
                   "locale file name is not a normalised language tag: iw.json"},
        CreateCase{"not a language", {"en.json", "messages.json"},
                   "locale file name is not a normalised language tag: messages.json"},
        CreateCase{"unknown language code", {"en.json", "qqq.json"},
                   "locale file name is not a normalised language tag: qqq.json"},
        CreateCase{"extension subtag", {"en.json", "de-u-co-phonebk.json"},
                   "locale file name is not a normalised language tag: de-u-co-phonebk.json"},
        CreateCase{"wrong extension", {"en.json", "de.arb"},
                   "locale file name is not a normalised language tag: de.arb"},
        CreateCase{"accented pseudo-locale", {"en.json", "en-XA.json"},
                   "pseudo-locale files are not allowed: en-XA.json"},
        CreateCase{"bidi pseudo-locale", {"en.json", "ar-XB.json"},
                   "pseudo-locale files are not allowed: ar-XB.json"},
        CreateCase{"no source language", {"de.json", "en-GB.json"},
                   "missing locale file for the source language: en.json"},
        CreateCase{"same locale twice", {"en.json", "de.json", "de.json"}, "duplicate locale file: de.json"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in test names, so "lower-case
      // region" becomes lower_case_region.
      std::string name = info.param.why;
      for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Checks the shared tag list against the same two name rules that creation enforces. The final
// count shows that none of the 47 files was dropped or merged with another.
TEST(Catalog, AcceptsEveryLocaleName) {
  for (const std::string& tag : testing::AllLocales()) {
    EXPECT_TRUE(IsNormalisedTag(tag)) << tag;
    EXPECT_FALSE(IsPseudoLocale(tag)) << tag;
  }
  EXPECT_EQ(fullCatalog()->Locales().size(), 47u);
}

// The German file is cut off after a comma and the French one is valid JSON but an array. Creation
// must still succeed, and the "Hallo" read before the cut must not survive: both languages answer
// with the English texts.
TEST(Catalog, FileThatDoesNotParseCountsAsEmpty) {
  auto catalog = Catalog::Create(files({
      {"en.json", R"({"@@locale": "en", "greet": "Hello", "bye": "Goodbye"})"},
      {"de.json", R"({"@@locale": "de", "greet": "Hallo",)"},
      {"fr.json", R"(["not", "an", "object"])"},
  }));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Text();
  EXPECT_TRUE((*catalog)->Keys("de").empty());
  EXPECT_EQ((*catalog)->Lookup("de", "greet"), "Hello");
  EXPECT_EQ((*catalog)->Lookup("fr", "bye"), "Goodbye");
}

// In the German file a is a number, b never closes its brace, c has a stray closing brace, d names
// a placeholder with a digit and e is an array. Only f remains, and the skipped keys fall back to
// English, as a and b show.
TEST(Catalog, SkipsAtMembersNonStringsAndBrokenPlaceholders) {
  auto catalog = Catalog::Create(files({
      {"en.json", R"({"@@locale": "en", "a": "A", "b": "B {x}", "c": "C", "d": "D", "e": "E", "f": "F",
                      "@a": {"placeholders": {}}})"},
      {"de.json", R"({"@@locale": "de", "@a": "kein Text", "a": 7, "b": "B {x", "c": "C }", "d": "{1} D",
                      "e": ["E"], "f": "F {x} ok"})"},
  }));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Text();
  EXPECT_EQ((*catalog)->Keys("de"), std::vector<std::string>{"f"});
  EXPECT_EQ((*catalog)->Keys("en"), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ((*catalog)->Lookup("de", "a"), "A");
  EXPECT_EQ((*catalog)->Lookup("de", "b"), "B {x}");
  // Names that begin with @ are not texts in any file, so the lookup ends with the key itself
  // although de.json has a string under "@a".
  EXPECT_EQ((*catalog)->Lookup("de", "@a"), "@a");
  EXPECT_EQ((*catalog)->Lookup("de", "@@locale"), "@@locale");
}

TEST(Catalog, KeyThatNoCandidateHoldsShowsAsTheKey) {
  auto catalog = Catalog::Create(files({{"en.json", R"({"@@locale": "en"})"}}));
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ((*catalog)->Lookup("de", "navReceive"), "navReceive");
  // Format follows the same rule as Lookup, and a value that no placeholder asks for changes
  // nothing.
  EXPECT_EQ((*catalog)->Format("de", "navReceive", {Arg{"x", 1}}), "navReceive");
}

// The tag as it is passed in, and the whole chain in the order in which locales are tried.
struct CandidateCase {
  const char* requested;
  std::vector<std::string> candidates;
};

class CandidatesTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidatesTest, FollowsParentsThenClosestMatchThenEnglish) {
  // Static, so that all rows share one catalogue instead of building 47 files again for each.
  static const std::unique_ptr<Catalog> catalog = fullCatalog();
  EXPECT_EQ(catalog->Candidates(GetParam().requested), GetParam().candidates) << GetParam().requested;
}

// A chain may name tags that have no file, such as en-001, and lists each tag once. For zh-TW the
// parent zh comes first, then the closest match zh-Hant-TW with its own parent zh-Hant, then en.
// For en-NZ the parents already end in en, so the match en-GB lands behind it.
INSTANTIATE_TEST_SUITE_P(
    Chains, CandidatesTest,
    ::testing::Values(
        CandidateCase{"en", {"en"}},
        CandidateCase{"en-US", {"en-US", "en"}},
        CandidateCase{"en-CA", {"en-CA", "en"}},
        CandidateCase{"en-GB", {"en-GB", "en-001", "en"}},
        CandidateCase{"en-AU", {"en-AU", "en-001", "en"}},
        CandidateCase{"es-419", {"es-419", "es", "en"}},
        CandidateCase{"es-ES", {"es-ES", "es", "en"}},
        CandidateCase{"fr-CA", {"fr-CA", "fr", "en"}},
        CandidateCase{"pt-PT", {"pt-PT", "pt", "en"}},
        CandidateCase{"pt-BR", {"pt-BR", "pt", "en"}},
        CandidateCase{"zh-Hant-HK", {"zh-Hant-HK", "zh-Hant", "en"}},
        CandidateCase{"zh-Hant-TW", {"zh-Hant-TW", "zh-Hant", "en"}},
        CandidateCase{"zh-Hans", {"zh-Hans", "zh", "en"}},
        CandidateCase{"it", {"it", "en"}},
        // No file for the tag itself: the closest available locale joins the chain.
        CandidateCase{"es-MX", {"es-MX", "es-419", "es", "en"}},
        CandidateCase{"pt-AO", {"pt-AO", "pt-PT", "pt", "en"}},
        CandidateCase{"en-NZ", {"en-NZ", "en-001", "en", "en-GB"}},
        CandidateCase{"de-AT", {"de-AT", "de", "en"}},
        CandidateCase{"zh-TW", {"zh-TW", "zh", "zh-Hant-TW", "zh-Hant", "en"}},
        CandidateCase{"zh-HK", {"zh-HK", "zh", "zh-Hant-HK", "zh-Hant", "en"}},
        CandidateCase{"zh-CN", {"zh-CN", "zh", "zh-Hans", "en"}},
        CandidateCase{"zh-Hant-MO", {"zh-Hant-MO", "zh-Hant-HK", "zh-Hant", "en"}},
        CandidateCase{"no", {"no", "nb", "en"}},
        CandidateCase{"sw", {"sw", "en"}},
        CandidateCase{"sr", {"sr", "en"}},
        // Spellings that systems report are canonicalised first.
        CandidateCase{"en_CA", {"en-CA", "en"}},
        CandidateCase{"PT-pt", {"pt-PT", "pt", "en"}},
        CandidateCase{"iw", {"he", "en"}},
        CandidateCase{"", {"en"}}),
    [](const auto& info) {
      // The index keeps names apart that become equal once cleaned: en-CA and en_CA turn into
      // tag_en_CA_2 and tag_en_CA_25. The prefix and index also give the empty tag a usable name.
      std::string name = std::string("tag_") + info.param.requested;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name + "_" + std::to_string(info.index);
    });

struct FormatCase {
  const char* text;
  const char* want;
};

class FormatTextTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTest, FillsNamedPlaceholders) {
  // Covers text, int and 64-bit values. There is no "peer", which the unfilled placeholder row
  // relies on, and the value of "size" looks like a placeholder itself.
  const Arg args[] = {{"sender", "Pixel"}, {"count", 3}, {"neg", std::int64_t{-42}}, {"size", "{count}"}};
  EXPECT_EQ(FormatText(GetParam().text, args), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormatTextTest,
    ::testing::Values(FormatCase{"{sender} wants to send {count} item(s)", "Pixel wants to send 3 item(s)"},
                      FormatCase{"{count}{count}", "33"},
                      FormatCase{"{neg}", "-42"},
                      FormatCase{"no placeholders (s) · …", "no placeholders (s) · …"},
                      // A value is inserted as it is, never formatted again.
                      FormatCase{"{size}", "{count}"},
                      // A placeholder without a value stays as written.
                      FormatCase{"{peer} and {sender}", "{peer} and Pixel"},
                      FormatCase{"", ""}));

// Eight threads ask a new catalogue for German texts at once, so the first use of de.json happens
// under contention. Each must end with the right text.
TEST(Catalog, ConcurrentFirstUseParsesOnceAndAgrees) {
  // The object stays open here so that each entry can add its own leading comma, as in ,"k7":
  // "Wert 7 {n}"; the closing brace follows the loop.
  std::string big = R"({"@@locale": "de")";
  for (int i = 0; i < 500; ++i) big += ",\"k" + std::to_string(i) + "\": \"Wert " + std::to_string(i) + " {n}\"";
  big += "}";
  auto catalog = Catalog::Create(files({{"en.json", R"({"@@locale": "en", "k1": "value {n}"})"}, {"de.json", big}}));
  ASSERT_TRUE(catalog.has_value());
  const Catalog& c = **catalog;
  // Sized before the threads start, so each one writes only its own element and needs no lock.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop goes on changing it. The rest is captured
    // by reference and lives until after the joins.
    threads.emplace_back([&, t] {
      std::string out;
      // Odd threads ask for de-AT and reach de.json through its parent. The highest key is k427 (7
      // * 60 + 7), within the 500 written, and the last value of i is 199.
      for (int i = 0; i < 200; ++i) out = c.Format(t % 2 ? "de-AT" : "de", "k" + std::to_string(t * 60 + 7), {Arg{"n", i}});
      results[t] = out;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], "Wert " + std::to_string(t * 60 + 7) + " 199");
  EXPECT_EQ(c.Keys("de").size(), 500u);
}

}  // namespace
}  // namespace kestrava::locales
