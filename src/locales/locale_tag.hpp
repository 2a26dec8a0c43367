// Locale tags: the normal form locale file names must have, pseudo-locales, and the CLDR chain of
// parent locales that fallback walks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava::locales {

// True for a BCP 47 tag in its canonical spelling ("en", "zh-Hant-HK", "es-419"):
// language[-Script][-REGION][-variant...] with a known two- or three-letter language, without
// extensions or private use.
bool IsNormalisedTag(std::string_view tag);

// True for the CLDR pseudo-locales (regions XA, XB, XC: accented, bidi and compressed test text).
bool IsPseudoLocale(std::string_view tag);

// The canonical BCP 47 form of a requested tag ("en_ca" → "en-CA", "iw" → "he"); empty when the
// text names no language.
std::string CanonicalTag(std::string_view tag);

// The tag followed by its parents by the CLDR parent-locale rules (explicit parents such as
// en-AU → en-001 and zh-Hant → root, truncation otherwise), at most maxSteps parents, root excluded.
std::vector<std::string> ParentChain(std::string_view tag, int maxSteps = 8);

}  // namespace kestrava::locales
