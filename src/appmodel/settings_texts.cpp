// Settings screen texts.
#include "appmodel/settings_texts.hpp"

#include <filesystem>

#include "common/strings.hpp"

namespace kestrava::appmodel {

namespace fs = std::filesystem;

// Builds short display strings from raw values such as paths, hashes and tags. The functions keep
// no state and work only from their arguments. Platform names and language tags are matched on
// lower-cased copies, while an option's label must match exactly. Tag to label and label to tag
// work on the same kind of option list, where an empty tag marks the follow-system entry.
std::string saveFolderSubtitle(std::string_view folder) {
  fs::path p = fs::path(folder);
  if (!p.has_filename()) p = p.parent_path();  // a trailing separator
  // "/srv/files/" has lost its trailing separator by now and gives "srv/files"; the root has no
  // filename, so "/data" stays "/data".
  return p.parent_path().filename().string() + "/" + p.filename().string();
}

std::string trustedDeviceDetail(std::string_view platform, std::string_view certSha256) {
  const std::string shortID = "#" + std::string(certSha256.substr(0, 8));
  if (platform.empty()) return shortID;
  return std::string(platform) + " · " + shortID;
}

std::string_view trustedDeviceIcon(std::string_view platform) {
  const std::string p = common::ToLowerASCII(platform);
  return p == "android" || p == "ios" || p == "ipados" ? "smartphone" : "laptop";
}

std::vector<std::string> settingInfoParagraphs(std::string_view body) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The start may equal the size when the body ends in a blank line; substr then yields an empty
  // part, which is dropped.
  while (start <= body.size()) {
    const std::size_t end = body.find("\n\n", start);
    const std::string_view part = common::TrimSpace(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::string aboutPageURL(std::string_view base, std::string_view path, std::string_view languageTag) {
  const bool chinese = common::ToLowerASCII(languageTag).starts_with("zh");
  return std::string(base) + std::string(path) + (chinese ? "?lang=zh-Hans" : "?lang=en");
}

std::string languageLabelForTag(const std::vector<locales::LanguageOption>& options, std::string_view tag) {
  const std::string lower = common::ToLowerASCII(tag);
  if (!lower.empty())
    for (const locales::LanguageOption& o : options)
      if (!o.tag.empty() && common::ToLowerASCII(o.tag) == lower) return o.label;
  for (const locales::LanguageOption& o : options)
    if (o.tag.empty()) return o.label;
  return {};
}

std::string languageTagForLabel(const std::vector<locales::LanguageOption>& options, std::string_view label) {
  for (const locales::LanguageOption& o : options)
    if (o.label == label) return o.tag;
  return {};
}

}  // namespace kestrava::appmodel
