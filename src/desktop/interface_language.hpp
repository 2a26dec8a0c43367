// The interface language the window starts in: the system's preferred languages matched against
// the catalogue.
#pragma once

#include <span>
#include <string>

namespace kestrava::desktop {

// The catalogue locale for the first preferred tag ("ar-EG", "zh_TW", "th") that matches one;
// the source language when none does or the catalogue cannot be built.
std::string MatchInterfaceLanguage(std::span<const std::string> preferred);

}  // namespace kestrava::desktop
