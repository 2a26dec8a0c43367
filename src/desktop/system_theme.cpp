// The decision shared by the platform halves.
#include "desktop/system_theme.hpp"

namespace kestrava::desktop {

bool PrefersDark(std::optional<bool> appsUseLightTheme, int windowLightness) {
  if (appsUseLightTheme) return !*appsUseLightTheme;
  return windowLightness < 128;
}

}  // namespace kestrava::desktop
