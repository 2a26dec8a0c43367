// Whether the system asks applications for dark colours.
#pragma once

#include <optional>

namespace kestrava::desktop {

// The system's own app setting where the platform has one (Windows' "apps use light theme"),
// else the window colour of the toolkit's palette (lightness 0 to 255).
bool PrefersDark(std::optional<bool> appsUseLightTheme, int windowLightness);

// The platform half: reads the setting and the application's palette.
bool SystemPrefersDark();

}  // namespace kestrava::desktop
