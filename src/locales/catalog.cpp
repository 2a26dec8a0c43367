// The catalogue's lazy per-locale parsing, candidate chains and formatting.
#include "locales/catalog.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <charconv>
#include <map>
#include <mutex>
#include <set>

#include "locales/locale_tag.hpp"

namespace kestrava::locales {
namespace {

// Turns a requested language tag and a message key into text. Create checks the file names,
// indexes the files by tag and builds the ICU matcher; the index stays fixed afterwards, so it is
// read without a lock. Format calls Lookup, which walks the list from Candidates, parses each file
// it reaches once and takes the first one holding the key. FormatText then fills in the
// placeholders.
constexpr std::string_view kJsonSuffix = ".json";
constexpr int kMaxParentSteps = 8;

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A leading digit is refused, so a message containing "{0}" is unusable while "{file_1}" is fine.
bool isPlaceholderName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

const Arg* findArg(std::span<const Arg> args, std::string_view name) {
  for (const Arg& a : args) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Held by pointer in Impl, because a once_flag can be neither copied nor moved and byTag needs
// stable addresses.
struct Entry {
  std::string tag;
  std::string content;
  std::once_flag parsed;
  std::map<std::string, std::string, std::less<>> messages;
};

// A file that does not parse as a JSON object holds no messages; fallback covers it.
void parseInto(Entry& e) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(e.content, ec);
  // A normal return still completes the call_once in Impl::parsed, so a broken file is not parsed
  // again and stays empty.
  if (ec || !doc.is_object()) return;
  for (const auto& member : doc.get_object()) {
    std::string_view key = member.key();
    if (key.empty() || key.front() == '@') continue;
    if (!member.value().is_string()) continue;
    std::string_view text = member.value().get_string();
    // Dropping the message here makes Lookup go on to the next candidate's text for that key.
    if (!IsUsableMessage(text)) continue;
    e.messages.insert_or_assign(std::string(key), std::string(text));
  }
  // The raw bytes are not needed once parsed.
  std::string().swap(e.content);
}

}  // namespace

bool IsUsableMessage(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '}') return false;
    if (c == '{') {
      // For "{count} files" the closing brace is at 6, the name is "count" and the scan resumes at
      // 7. In "{a{b}" the name would be "a{b", which fails.
      size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos || !isPlaceholderName(text.substr(i + 1, close - i - 1))) return false;
      i = close + 1;
      continue;
    }
    ++i;
  }
  return true;
}

std::string FormatText(std::string_view text, std::span<const Arg> args) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const Arg* arg = findArg(args, text.substr(open + 1, close - open - 1));
    // An unfilled placeholder is copied with its braces, so it stays visible in the result.
    if (arg == nullptr) {
      out.append(text.substr(open, close - open + 1));
    } else if (const auto* s = std::get_if<std::string_view>(&arg->value)) {
      out.append(*s);
    } else {
      // The longest 64-bit value, with its sign, takes 20 characters, so to_chars cannot run out
      // of room.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(arg->value));
      out.append(buf, end);
    }
    // Scanning resumes in the source text, not in the output, so braces inside an argument's value
    // are never expanded.
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

// The entries own the parsed files and byTag points into them. The order of tags matters: the
// matcher answers with an index into it.
struct Catalog::Impl {
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<std::string> tags;
  std::map<std::string, Entry*, std::less<>> byTag;
  std::string source;
  std::optional<icu::LocaleMatcher> matcher;

  // Candidate lists are cached per requested tag; the matcher is only used under this lock.
  mutable std::mutex mu;
  mutable std::map<std::string, std::vector<std::string>, std::less<>> candidates;

  Entry* find(std::string_view tag) const {
    auto it = byTag.find(tag);
    return it == byTag.end() ? nullptr : it->second;
  }

  // Returns null for a tag without a file. Concurrent first callers wait in call_once until the
  // messages are filled, after which they are only read.
  const Entry* parsed(std::string_view tag) const {
    Entry* e = find(tag);
    if (e != nullptr) std::call_once(e->parsed, parseInto, *e);
    return e;
  }

  std::string closestAvailable(const std::string& canonical) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale desired = icu::Locale::forLanguageTag(canonical, status);
    if (U_FAILURE(status)) return {};
    icu::LocaleMatcher::Result result = matcher->getBestMatchResult(desired, status);
    // With no default locale set, the matcher reports index -1 when nothing is close enough; the
    // empty result then adds no chain.
    if (U_FAILURE(status) || result.getSupportedIndex() < 0) return {};
    return tags[static_cast<size_t>(result.getSupportedIndex())];
  }

  // Expects mu to be held, since it may use the matcher. With files de and en and source en,
  // "de-AT" gives de-AT and de from its own chain, nothing new from the closest match de, and
  // finally en. A tag that cannot be read leaves just the source chain.
  std::vector<std::string> computeCandidates(std::string_view tag) const {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    auto addChain = [&](std::string_view t) {
      for (std::string& c : ParentChain(t, kMaxParentSteps)) {
        if (seen.insert(c).second) out.push_back(std::move(c));
      }
    };
    std::string canonical = CanonicalTag(tag);
    if (!canonical.empty()) {
      addChain(canonical);
      // An exact file makes matching needless; its own parents are the fallback.
      if (find(canonical) == nullptr) {
        std::string closest = closestAvailable(canonical);
        if (!closest.empty()) addChain(closest);
      }
    }
    addChain(source);
    return out;
  }
};

Catalog::Catalog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalog::~Catalog() = default;

common::Result<std::unique_ptr<Catalog>> Catalog::Create(std::vector<LocaleFile> files,
                                                         std::string_view sourceLanguage) {
  auto impl = std::make_unique<Impl>();
  impl->source = std::string(sourceLanguage);
  for (LocaleFile& f : files) {
    std::string_view name = f.name;
    if (!name.ends_with(kJsonSuffix) || !IsNormalisedTag(name.substr(0, name.size() - kJsonSuffix.size()))) {
      return common::Fail("locale file name is not a normalised language tag: " + f.name);
    }
    std::string tag(name.substr(0, name.size() - kJsonSuffix.size()));
    // Needs its own check, because "en-XA" has the shape of a normal language and region and
    // passes the test above.
    if (IsPseudoLocale(tag)) return common::Fail("pseudo-locale files are not allowed: " + f.name);
    if (impl->byTag.contains(tag)) return common::Fail("duplicate locale file: " + f.name);
    auto entry = std::make_unique<Entry>();
    entry->tag = tag;
    entry->content = std::move(f.content);
    impl->byTag.emplace(tag, entry.get());
    impl->tags.push_back(std::move(tag));
    impl->entries.push_back(std::move(entry));
  }
  // The source language ends every candidate list, so without its file a key could be left with no
  // last fallback.
  if (impl->find(sourceLanguage) == nullptr) {
    return common::Fail("missing locale file for the source language: " + impl->source + ".json");
  }

  UErrorCode status = U_ZERO_ERROR;
  std::vector<icu::Locale> supported;
  // Filled in the order of tags so that the matcher's index fits both lists. ICU calls do nothing
  // once status holds a failure, so the single check after build covers this loop too.
  for (const std::string& tag : impl->tags) supported.push_back(icu::Locale::forLanguageTag(tag, status));
  icu::LocaleMatcher::Builder builder;
  builder.setSupportedLocales(supported.begin(), supported.end()).setNoDefaultLocale();
  impl->matcher.emplace(builder.build(status));
  if (U_FAILURE(status)) return common::Fail(std::string("cannot build the locale matcher: ") + u_errorName(status));
  return std::unique_ptr<Catalog>(new Catalog(std::move(impl)));
}

const std::vector<std::string>& Catalog::Locales() const { return impl_->tags; }

bool Catalog::HasLocale(std::string_view tag) const { return impl_->find(tag) != nullptr; }

std::vector<std::string> Catalog::Candidates(std::string_view tag) const {
  // Held while the list is computed as well, so two threads cannot use the matcher at once. The
  // cache key is the tag as requested, so "en_US" and "en-US" get separate entries.
  std::lock_guard lock(impl_->mu);
  auto it = impl_->candidates.find(tag);
  if (it == impl_->candidates.end()) {
    it = impl_->candidates.emplace(std::string(tag), impl_->computeCandidates(tag)).first;
  }
  return it->second;
}

std::optional<std::string> Catalog::Message(std::string_view fileTag, std::string_view key) const {
  const Entry* e = impl_->parsed(fileTag);
  if (e == nullptr) return std::nullopt;
  auto it = e->messages.find(key);
  if (it == e->messages.end()) return std::nullopt;
  return it->second;
}

// Keys come out sorted, as the map orders them; an unknown tag gives an empty list.
std::vector<std::string> Catalog::Keys(std::string_view fileTag) const {
  std::vector<std::string> keys;
  if (const Entry* e = impl_->parsed(fileTag)) {
    for (const auto& [k, v] : e->messages) keys.push_back(k);
  }
  return keys;
}

// Fallback works per key: a file that exists but lacks the key is passed over just like a missing
// file.
std::string Catalog::Lookup(std::string_view tag, std::string_view key) const {
  for (const std::string& candidate : Candidates(tag)) {
    const Entry* e = impl_->parsed(candidate);
    if (e == nullptr) continue;
    if (auto it = e->messages.find(key); it != e->messages.end()) return it->second;
  }
  return std::string(key);
}

std::string Catalog::Format(std::string_view tag, std::string_view key, std::span<const Arg> args) const {
  return FormatText(Lookup(tag, key), args);
}

}  // namespace kestrava::locales
