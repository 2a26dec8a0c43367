// Locale tag checks and CLDR parent chains, taking the parent-locale data from ICU.
#include "locales/locale_tag.hpp"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <algorithm>
#include <memory>

namespace kestrava::locales {
namespace {

// Checks and normalises language tags and walks their parents. Tags with hyphens are what callers
// see, while the parent steps work on ICU ids with underscores, so ParentChain converts at each
// step. Failures collapse to the root locale in fromTag and to an empty string in toTag, which
// callers read as "no locale". IsNormalisedTag first tests the spelling by hand and then requires
// ICU to give back the same tag.
bool allOf(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::ranges::all_of(s, pred); }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerAlnum(char c) { return isLower(c) || isDigit(c); }

// Yields at least one part, even for an empty tag, so parts[0] exists. A doubled or trailing
// hyphen yields an empty part. The views point into the argument.
std::vector<std::string_view> subtags(std::string_view tag) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dash = tag.find('-', start);
    parts.push_back(tag.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return parts;
}

std::string toTag(const icu::Locale& loc) {
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = loc.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag == "und") return {};
  return tag;
}

icu::Locale fromTag(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  // The length is passed explicitly because a string_view need not end in a null character.
  icu::Locale loc = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  return loc;
}

struct BundleCloser {
  void operator()(UResourceBundle* b) const { ures_close(b); }
};

// The parent by CLDR rules, as an ICU locale id; empty at the root.
std::string parentId(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened directly, without ICU's fallback, so that a "%%Parent" found here belongs to this
  // locale and not to one it inherits from.
  std::unique_ptr<UResourceBundle, BundleCloser> bundle(ures_openDirect(nullptr, id.c_str(), &status));
  if (U_SUCCESS(status)) {
    // Locale data carries the explicit parents (en_AU → en_001, zh_Hant → root, pt_AO → pt_PT).
    UErrorCode keyStatus = U_ZERO_ERROR;
    int32_t len = 0;
    const UChar* parent = ures_getStringByKey(bundle.get(), "%%Parent", &len, &keyStatus);
    if (U_SUCCESS(keyStatus)) {
      std::string out;
      for (int32_t i = 0; i < len; ++i) out.push_back(static_cast<char>(parent[i]));
      // Stopping at root matters for zh_Hant: cutting off its last subtag would lead to zh, a
      // different script.
      return out == "root" ? std::string() : out;
    }
  }
  // Without an explicit parent, the last subtag is dropped: de_AT gives de, and de gives an empty
  // id, which ends the chain.
  char buf[ULOC_FULLNAME_CAPACITY];
  UErrorCode truncStatus = U_ZERO_ERROR;
  int32_t n = uloc_getParent(id.c_str(), buf, sizeof buf, &truncStatus);
  if (U_FAILURE(truncStatus) || n <= 0) return {};
  std::string out(buf, static_cast<size_t>(n));
  return out == "root" ? std::string() : out;
}

}  // namespace

// Subtags are consumed in the order language, script, region, variants. "zh-Hant-TW" takes one of
// each of the first three; in "en-us" the lower-case region fits no step, falls through to the
// variant loop and is refused there.
bool IsNormalisedTag(std::string_view tag) {
  std::vector<std::string_view> parts = subtags(tag);
  size_t i = 0;
  std::string_view lang = parts[i++];
  if (!allOf(lang, isLower) || lang.size() < 2 || lang.size() > 3) return false;
  if (i < parts.size() && parts[i].size() == 4 && isUpper(parts[i][0]) &&
      std::all_of(parts[i].begin() + 1, parts[i].end(), isLower)) {
    ++i;
  }
  if (i < parts.size() && ((parts[i].size() == 2 && allOf(parts[i], isUpper)) ||
                           (parts[i].size() == 3 && allOf(parts[i], isDigit)))) {
    ++i;
  }
  for (; i < parts.size(); ++i) {
    std::string_view v = parts[i];
    bool longVariant = v.size() >= 5 && v.size() <= 8 && allOf(v, isLowerAlnum);
    bool digitVariant = v.size() == 4 && isDigit(v[0]) && allOf(v, isLowerAlnum);
    if (!longVariant && !digitVariant) return false;
  }
  // Deprecated or aliased spellings ("iw", "in", "und") are not the canonical form, and the language
  // must be one ICU knows (an ISO 639 code), so that "abc.json" is not taken for a locale.
  icu::Locale loc = fromTag(tag);
  return toTag(loc) == tag && loc.getISO3Language()[0] != '\0';
}

// Compares upper-case spellings only, so the tag should already be normalised.
bool IsPseudoLocale(std::string_view tag) {
  for (std::string_view part : subtags(tag)) {
    if (part == "XA" || part == "XB" || part == "XC") return true;
  }
  return false;
}

// Accepts underscores as well, so "en_us" becomes "en-US". Empty for a tag ICU cannot read and for
// the root.
std::string CanonicalTag(std::string_view tag) {
  std::string spelled(tag);
  std::ranges::replace(spelled, '_', '-');
  if (spelled.empty()) return {};
  return toTag(fromTag(spelled));
}

// The limit counts parents, so the chain holds up to maxSteps + 1 tags, starting with the tag
// itself. "zh-Hant-TW" gives zh-Hant-TW and zh-Hant, then stops at root.
std::vector<std::string> ParentChain(std::string_view tag, int maxSteps) {
  std::vector<std::string> chain;
  std::string canonical = CanonicalTag(tag);
  if (canonical.empty()) return chain;
  chain.push_back(canonical);
  std::string id = fromTag(canonical).getName();
  for (int step = 0; step < maxSteps; ++step) {
    id = parentId(id);
    if (id.empty()) break;
    std::string parentTag = toTag(icu::Locale(id.c_str()));
    if (parentTag.empty()) break;
    chain.push_back(parentTag);
  }
  return chain;
}

}  // namespace kestrava::locales
