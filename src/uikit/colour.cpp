// Alpha rounding and colour names.
#include "uikit/colour.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kestrava::uikit {

// Converts between opacity fractions, 8-bit alpha and colour text; AlphaOf clamps before the
// narrowing cast, so 0.16 gives 41 and 1.5 gives 255.
std::uint8_t AlphaOf(double fraction) {
  const double v = std::round(255.0 * fraction);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

std::string ColourName(Rgba c) {
  if (c.a == 255) return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.a, c.r, c.g, c.b);
}

}  // namespace kestrava::uikit
