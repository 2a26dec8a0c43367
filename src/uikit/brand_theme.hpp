// The brand theme: both colour tables, the high-contrast borders, the kit's shared tints, the
// status tones and the typographic metrics.
#pragma once

#include <string_view>

#include "uikit/colour.hpp"

namespace kestrava::uikit {

struct BrandTheme {
  bool Dark = false;
  bool HighContrast = false;
  Rgba Background, Surface, SurfaceHover, SurfacePressed, Text, TextMuted, Accent, AccentHover,
      AccentPressed, AccentText, Success, Warning, Danger, Border, Focus;
  double Radius = 10;
};

BrandTheme ApplyBrandTheme(bool dark, bool highContrast);

// Tints that several components share.
struct KitColours {
  Rgba PanelTint;      // sidebar, segmented track, drop zone, neutral pill, text badge
  Rgba SelectionTint;  // active sidebar item, accent pill, folder badge, radar centre
  Rgba MintSoft, MintInk;
  Rgba ShadowInk;      // opaque; components give their own alpha
  Rgba IdleGrey;       // radar when not live
};
KitColours KitColoursFor(const BrandTheme& theme);

struct ColourPair {
  Rgba background, text;
  bool operator==(const ColourPair&) const = default;
};
ColourPair MintSoftAndInk(const BrandTheme& theme);

// Status tones: 1 accent, 2 mint, 3 success, 4 warning, 5 danger; anything else neutral.
ColourPair toneColors(const BrandTheme& theme, int tone);

// Line height and letter spacing of the kit's text roles; right-to-left scripts get no spacing.
enum class TextRole { Display, Modal, Body, Caption };
struct TextMetrics {
  double lineHeight = 1;
  double letterSpacing = 0;
  bool bold = false;
};
TextMetrics textMetrics(TextRole role, bool rightToLeft);

// The right-to-left interface languages, by language subtag.
bool IsRightToLeftLanguage(std::string_view localeTag);

}  // namespace kestrava::uikit
