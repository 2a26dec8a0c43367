// The theme tables, tints and tones.
#include "uikit/brand_theme.hpp"

namespace kestrava::uikit {

// Builds the colours in layers: a base theme for light or dark, then tints derived from it, then
// the background and text pair of a status tone. toneColors goes through KitColoursFor, which in
// turn takes its mint pair from MintSoftAndInk, so a changed tint reaches the tones that use it.
// High contrast alters just the border's alpha, for example from 41 to 92 in the dark theme. The
// focus colour copies the accent, so it is set after the branch that picks the accent. Text
// metrics and the language test stand apart from the colours.
BrandTheme ApplyBrandTheme(bool dark, bool highContrast) {
  BrandTheme t;
  t.Dark = dark;
  t.HighContrast = highContrast;
  if (dark) {
    t.Background = Hex(0x0B1324);
    t.Surface = Hex(0x142038);
    t.SurfaceHover = Hex(0x1A2946);
    t.SurfacePressed = Hex(0x213356);
    t.Text = Hex(0xF6F9FF);
    t.TextMuted = Hex(0x9FB0CA);
    t.Accent = Hex(0x5C82FF);
    t.AccentHover = Hex(0x7092FF);
    t.AccentPressed = Hex(0x466EF5);
    t.Success = Hex(0x22C55E);
    t.Warning = Hex(0xF59E0B);
    t.Danger = Hex(0xF87171);
    t.Border = Hex(0x94A3B8, highContrast ? 92 : 41);
  } else {
    t.Background = Hex(0xF6F9FF);
    t.Surface = Hex(0xFFFFFF);
    t.SurfaceHover = Hex(0xF3F7FE);
    t.SurfacePressed = Hex(0xE9F0FD);
    t.Text = Hex(0x142038);
    t.TextMuted = Hex(0x52637F);
    t.Accent = Hex(0x466EF5);
    t.AccentHover = Hex(0x355EE8);
    t.AccentPressed = Hex(0x2853DA);
    t.Success = Hex(0x16A34A);
    t.Warning = Hex(0xC96A00);
    t.Danger = Hex(0xDC2626);
    t.Border = Hex(0x142038, highContrast ? 61 : 23);
  }
  t.AccentText = Hex(0xFFFFFF);
  t.Focus = t.Accent;
  t.Radius = 10;
  return t;
}

KitColours KitColoursFor(const BrandTheme& theme) {
  KitColours k;
  k.PanelTint = theme.Dark ? Hex(0x0F192E) : Hex(0xEEF3FC);
  // The low alpha lets the surface beneath show through: 46 of 255 is about 18 percent, 28 about
  // 11.
  k.SelectionTint = theme.Dark ? Hex(0x5C82FF, 46) : Hex(0x466EF5, 28);
  const ColourPair mint = MintSoftAndInk(theme);
  k.MintSoft = mint.background;
  k.MintInk = mint.text;
  k.ShadowInk = Hex(0x142038);
  k.IdleGrey = Hex(0x8E8E93);
  return k;
}

ColourPair MintSoftAndInk(const BrandTheme& theme) {
  if (theme.Dark) return {Hex(0x65E4CF, 38), Hex(0x65E4CF)};
  return {Hex(0x65E4CF, 56), Hex(0x0D8A76)};
}

ColourPair toneColors(const BrandTheme& theme, int tone) {
  const KitColours kit = KitColoursFor(theme);
  switch (tone) {
    case 1: return {kit.SelectionTint, theme.Accent};
    case 2: return {kit.MintSoft, kit.MintInk};
    case 3:
      return theme.Dark ? ColourPair{Hex(0x22C55E, 41), Hex(0x4ADE80)}
                        : ColourPair{Hex(0x16A34A, 31), Hex(0x16A34A)};
    // Here and for danger the background is the same in both themes; the text colour alone follows
    // the theme.
    case 4: return {Hex(0xF59E0B, 38), theme.Warning};
    case 5: return {Hex(0xDC2626, 33), theme.Danger};
    default: return {kit.PanelTint, theme.TextMuted};
  }
}

TextMetrics textMetrics(TextRole role, bool rightToLeft) {
  TextMetrics m;
  switch (role) {
    case TextRole::Display: m = {1.15, -0.45, true}; break;
    case TextRole::Modal: m = {1.22, -0.2, true}; break;
    case TextRole::Body: m = {1.45, 0, false}; break;
    case TextRole::Caption: m = {1.32, 0.08, false}; break;
  }
  // This runs after the switch so that it overrides the spacing of whichever role was chosen:
  // Display goes from -0.45 to 0 but keeps its line height and weight.
  if (rightToLeft) m.letterSpacing = 0;
  return m;
}

bool IsRightToLeftLanguage(std::string_view localeTag) {
  // Without a separator the search gives npos and substr keeps the whole tag, so "ar" and "ar-EG"
  // both yield "ar". The comparison is case-sensitive.
  const std::string_view lang = localeTag.substr(0, localeTag.find_first_of("-_"));
  return lang == "ar" || lang == "fa" || lang == "he" || lang == "ur";
}

}  // namespace kestrava::uikit
