// The Settings screen's computed texts: the save folder's short form, a trusted device's line and
// icon, the setting-info paragraphs, the About pages' addresses and the language picker's choice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "locales/languages.hpp"

namespace kestrava::appmodel {

// "Users/Downloads" style: the parent's last component, a slash, the folder's own.
std::string saveFolderSubtitle(std::string_view folder);
// "Android · #0123abcd", or "#0123abcd" without a platform.
std::string trustedDeviceDetail(std::string_view platform, std::string_view certSha256);
// "smartphone" for Android, iOS and iPadOS (any case), "laptop" otherwise.
std::string_view trustedDeviceIcon(std::string_view platform);
// The body split at blank lines, each part trimmed, empty parts left out.
std::vector<std::string> settingInfoParagraphs(std::string_view body);
// base + path + "?lang=zh-Hans" for every Chinese interface language, "?lang=en" otherwise.
std::string aboutPageURL(std::string_view base, std::string_view path, std::string_view languageTag);

// The picker's label for the chosen tag (compared ignoring case); the follow-system option's label
// for an empty tag or one that no option has.
std::string languageLabelForTag(const std::vector<locales::LanguageOption>& options, std::string_view tag);
// The tag of the option with this label; empty for "Follow System" or an unknown label.
std::string languageTagForLabel(const std::vector<locales::LanguageOption>& options, std::string_view label);

}  // namespace kestrava::appmodel
