// Colours as the kit computes them: 8-bit channels with alpha, free of any GUI toolkit.
#pragma once

#include <cstdint>
#include <string>

namespace kestrava::uikit {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// 0xRRGGBB with an alpha from 0 to 255.
constexpr Rgba Hex(std::uint32_t rgb, std::uint8_t alpha = 255) {
  return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
              static_cast<std::uint8_t>(rgb), alpha};
}

constexpr Rgba WithAlpha(Rgba c, std::uint8_t alpha) {
  c.a = alpha;
  return c;
}

// A fraction of full opacity as an alpha: round(255 * x), clamped to 0..255.
std::uint8_t AlphaOf(double fraction);

// "#aarrggbb" (or "#rrggbb" when opaque): the form QML and SVG both read.
std::string ColourName(Rgba c);

}  // namespace kestrava::uikit
