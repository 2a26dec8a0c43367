// History row texts and the fixed confirmation texts.
#include "appmodel/history_texts.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appmodel/history_view.hpp"
#include "common/format_bytes.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::appmodel {

// Produces the words a history row shows and the fixed texts of two confirmations. Row texts come
// from the message catalogue by locale, with sizes and dates formatted separately and joined in;
// dates pass through a small per-thread cache of ICU formatters. The confirmation texts are
// literals picked by testing the lower-cased language tag, where the order of the tests decides
// which Chinese form wins. The current time is passed in by the caller wherever a text depends on
// it.
std::string historyRowTitle(std::string_view locale, const qt::HistoryRecord& record) {
  if (record.Items.size() >= 2) {
    const std::string& first = record.Items.front().Name;
    const std::string name = first.empty() ? record.PeerName : first;
    return locales::FormatMessage(locale, "historyBatchSummary",
                                  {{"name", std::string_view(name)},
                                   {"count", static_cast<std::int64_t>(record.Items.size())}});
  }
  return record.PrimaryName();
}

qt::ItemKind historyRowKind(const qt::HistoryRecord& record) {
  if (record.Items.size() >= 2) return qt::ItemKind::kFolder;
  // The empty test must come first, since front() on an empty list is undefined.
  if (record.Items.empty() || record.Items.front().Kind == qt::ItemKind::kUnknown) {
    return qt::ItemKind::kFile;
  }
  return record.Items.front().Kind;
}

namespace {

// Making an ICU date formatter costs far more than formatting with one, and every row in sight
// formats a date whenever the list changes: the last few are kept, per thread (a formatter is
// not safe to share between threads).
const icu::DateFormat* dateFormatter(std::string_view locale, std::string_view timeZone) {
  struct Entry {
    std::string locale;
    std::string timeZone;
    std::unique_ptr<icu::DateFormat> format;
  };
  constexpr std::size_t kKept = 4;
  // Entries are matched on the exact locale and time zone strings. The vector moves only the
  // owning pointers when it grows, so a returned formatter stays valid until its own entry is
  // evicted.
  thread_local std::vector<Entry> cache;
  for (const Entry& e : cache)
    if (e.locale == locale && e.timeZone == timeZone) return e.format.get();
  const icu::Locale loc = [&] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale l = icu::Locale::forLanguageTag(icu::StringPiece(locale.data(), static_cast<int32_t>(locale.size())), status);
    // A tag ICU cannot parse falls back to English instead of leaving the row without a date.
    return U_FAILURE(status) ? icu::Locale::getEnglish() : l;
  }();
  std::unique_ptr<icu::DateFormat> f(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, loc));
  // A failed creation is not cached, so the next call tries again; formatHistoryDate turns the
  // null into an empty string.
  if (!f) return nullptr;
  // adoptTimeZone takes ownership of the new zone, so it is not freed here. Without a zone id the
  // formatter keeps the default zone it was created with.
  if (!timeZone.empty())
    f->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
  // Drops the entry made first, not the one least recently used: with A, B, C and D kept, asking
  // for E removes A even if A was used a moment ago.
  if (cache.size() == kKept) cache.erase(cache.begin());
  cache.push_back({std::string(locale), std::string(timeZone), std::move(f)});
  return cache.back().format.get();
}

}  // namespace

std::string formatHistoryDate(std::int64_t unixMilli, std::string_view locale, std::string_view timeZone) {
  const icu::DateFormat* f = dateFormatter(locale, timeZone);
  if (!f) return {};
  icu::UnicodeString text;
  // UDate counts milliseconds since the Unix epoch as a double, so the value needs a cast but no
  // scaling.
  f->format(static_cast<UDate>(unixMilli), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string historyRowDetail(std::string_view locale, const qt::HistoryRecord& record, std::string_view timeZone,
                             std::optional<std::int64_t> nowMilli) {
  const std::string direction =
      locales::FormatMessage(locale, record.Outbound ? "historySentTo" : "historyReceivedFrom",
                             {{"peer", std::string_view(record.PeerName)}});
  std::string detail = fmt::format("{} · {} · {}", common::FormatBytes(record.TotalBytes), direction,
                                   formatHistoryDate(record.UpdatedAtMilli, locale, timeZone));
  // Without nowMilli the suffix is left out, because whether a record can be resumed depends on
  // the time asked about.
  if (nowMilli && record.Resumable(*nowMilli)) detail += " · " + locales::FormatMessage(locale, "historyResumable");
  return detail;
}

std::string historyTrashDaysLeft(std::string_view locale, const qt::HistoryRecord& record, std::int64_t nowMilli) {
  // The day count goes into the message as text, unlike the item count in historyRowTitle, which
  // goes in as a number.
  const std::string days = std::to_string(record.DaysRemainingInTrash(nowMilli));
  return locales::FormatMessage(locale, "historyTrashDaysLeft", {{"days", std::string_view(days)}});
}

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Expects a tag already in lower case; the parts are looked for anywhere in it, so "zh-hant-tw"
// matches through "hant".
bool isTraditionalChinese(std::string_view lower) {
  return contains(lower, "zh-hk") || contains(lower, "hant-hk") || contains(lower, "hant") ||
         contains(lower, "zh-tw");
}

}  // namespace

// The returned views point at string literals, so they stay valid for the whole run and need no
// owner.
DeleteChoiceTexts deleteChoiceTexts(std::string_view languageTag) {
  const std::string tag = lowerText(languageTag);
  if (tag.starts_with("zh") && !isTraditionalChinese(tag))
    return {"删除记录", "仅删除记录，还是连同接收文件移入回收站？", "仅删除记录", "连同文件移入回收站"};
  // Must come before the general "hant" test: "zh-hant-hk" contains both parts and would otherwise
  // get the wording for other traditional Chinese.
  if (contains(tag, "zh-hk") || contains(tag, "hant-hk"))
    return {"刪除紀錄", "僅刪除紀錄，還是連同接收檔案移入廢紙簍？", "僅刪除紀錄", "連同檔案移入廢紙簍"};
  if (contains(tag, "hant") || contains(tag, "zh-tw"))
    return {"刪除紀錄", "僅刪除紀錄，還是連同接收檔案移入垃圾桶？", "僅刪除紀錄", "連同檔案移入垃圾桶"};
  // English is compared as a whole tag, so "en-gb" gets Bin while "en-us" and tags in other
  // languages fall through to Trash.
  if (tag == "en-gb" || tag == "en-au")
    return {"Delete Record", "Remove the record only, or move the file to Bin?", "Delete Record Only",
            "Move File to Bin"};
  return {"Delete Record", "Remove the record only, or move the file to Trash?", "Delete Record Only",
          "Move File to Trash"};
}

std::string emptyTrashBody(std::string_view languageTag, int count) {
  const std::string tag = lowerText(languageTag);
  // Traditional forms are tested first, so the plain "zh" prefix below catches only what remains.
  // Hong Kong shares this wording with the others, as the sentence names no bin.
  if (contains(tag, "hant") || contains(tag, "zh-tw") || contains(tag, "zh-hk"))
    return fmt::format("將永久刪除 {} 個項目，無法復原。", count);
  if (tag.starts_with("zh")) return fmt::format("将永久删除 {} 个项目，不可恢复。", count);
  return fmt::format("Permanently delete {} item(s)? This cannot be undone.", count);
}

}  // namespace kestrava::appmodel
