// The kit's 25 icons: which packaged SVG each one is drawn from, its stroke, and the rewrite of
// that SVG into the colour, stroke, mirroring and fill the icon is drawn with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uikit/colour.hpp"

namespace kestrava::uikit {

struct IconEntry {
  std::string_view name;  // what screens ask for
  std::string_view file;  // the packaged SVG, without ".svg"
  double strokeWidth = 1.9;
  bool mirrored = false;  // flipped horizontally (the paper plane of right-to-left layouts)
  bool filled = false;    // filled with the drawing colour (the trusted star)
};

std::span<const IconEntry> KitIcons();
std::optional<IconEntry> FindIcon(std::string_view name);

// The packaged SVG with "currentColor" replaced by the colour (opaque), the root stroke width
// set, the fill added for filled icons and the drawing mirrored for mirrored ones.
std::string StyleIconSvg(std::string_view svg, const IconEntry& icon, Rgba colour);

// message-square for "text", folder for "folder", file otherwise.
std::string_view kindIcon(std::string_view kind);
// The mirrored paper plane in right-to-left layouts.
std::string_view sendIcon(bool rightToLeft);

}  // namespace kestrava::uikit
