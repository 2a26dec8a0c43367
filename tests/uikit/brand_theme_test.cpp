// The theme tables, the high-contrast borders, the kit tints, the tones and the text metrics.
#include "uikit/brand_theme.hpp"

#include <gtest/gtest.h>

namespace kestrava::uikit {
namespace {

// Pins the exact colours and text metrics of the kit, so a change to a table value has to be made
// here as well. Themes come from ApplyBrandTheme, whose two flags choose dark and high contrast;
// the kit tints, mint pair and tone colours are then derived from the theme passed in. Text
// metrics, language direction and the colour helpers are checked without a theme.
TEST(BrandThemeTest, BothTablesHoldTheirColours) {
  struct Row {
    const char* name;
    // A pointer to member lets one row read the same field from both the dark and the light theme.
    Rgba BrandTheme::*field;
    Rgba dark, light;
  };
  const Row rows[] = {
      {"Background", &BrandTheme::Background, Hex(0x0B1324), Hex(0xF6F9FF)},
      {"Surface", &BrandTheme::Surface, Hex(0x142038), Hex(0xFFFFFF)},
      {"SurfaceHover", &BrandTheme::SurfaceHover, Hex(0x1A2946), Hex(0xF3F7FE)},
      {"SurfacePressed", &BrandTheme::SurfacePressed, Hex(0x213356), Hex(0xE9F0FD)},
      {"Text", &BrandTheme::Text, Hex(0xF6F9FF), Hex(0x142038)},
      {"TextMuted", &BrandTheme::TextMuted, Hex(0x9FB0CA), Hex(0x52637F)},
      {"Accent", &BrandTheme::Accent, Hex(0x5C82FF), Hex(0x466EF5)},
      {"AccentHover", &BrandTheme::AccentHover, Hex(0x7092FF), Hex(0x355EE8)},
      {"AccentPressed", &BrandTheme::AccentPressed, Hex(0x466EF5), Hex(0x2853DA)},
      {"AccentText", &BrandTheme::AccentText, Hex(0xFFFFFF), Hex(0xFFFFFF)},
      {"Success", &BrandTheme::Success, Hex(0x22C55E), Hex(0x16A34A)},
      {"Warning", &BrandTheme::Warning, Hex(0xF59E0B), Hex(0xC96A00)},
      {"Danger", &BrandTheme::Danger, Hex(0xF87171), Hex(0xDC2626)},
      {"Border", &BrandTheme::Border, Hex(0x94A3B8, 41), Hex(0x142038, 23)},
      {"Focus", &BrandTheme::Focus, Hex(0x5C82FF), Hex(0x466EF5)},
  };
  const BrandTheme dark = ApplyBrandTheme(true, false);
  const BrandTheme light = ApplyBrandTheme(false, false);
  for (const Row& r : rows) {
    EXPECT_EQ(dark.*r.field, r.dark) << r.name;
    EXPECT_EQ(light.*r.field, r.light) << r.name;
  }
  EXPECT_EQ(dark.Radius, 10);
  EXPECT_EQ(light.Radius, 10);
}

TEST(BrandThemeTest, HighContrastStrengthensOnlyTheBorder) {
  const BrandTheme dark = ApplyBrandTheme(true, true);
  const BrandTheme light = ApplyBrandTheme(false, true);
  // The base colours are those of the normal borders; only the alpha grows, from 41 to 92 in dark
  // and from 23 to 61 in light. One other colour of each theme is compared to show it stays put.
  EXPECT_EQ(dark.Border, Hex(0x94A3B8, 92));
  EXPECT_EQ(light.Border, Hex(0x142038, 61));
  EXPECT_EQ(dark.Accent, ApplyBrandTheme(true, false).Accent);
  EXPECT_EQ(light.Text, ApplyBrandTheme(false, false).Text);
}

TEST(BrandThemeTest, KitTintsPerTheme) {
  const KitColours dark = KitColoursFor(ApplyBrandTheme(true, false));
  const KitColours light = KitColoursFor(ApplyBrandTheme(false, false));
  EXPECT_EQ(dark.PanelTint, Hex(0x0F192E));
  EXPECT_EQ(light.PanelTint, Hex(0xEEF3FC));
  // The selection tint is the theme's own Accent colour at a low alpha, 46 in dark and 28 in
  // light.
  EXPECT_EQ(dark.SelectionTint, Hex(0x5C82FF, 46));
  EXPECT_EQ(light.SelectionTint, Hex(0x466EF5, 28));
  EXPECT_EQ(dark.IdleGrey, Hex(0x8E8E93));
  // The soft fill has the same mint base in both themes, with alpha 38 or 56. The ink is that mint
  // in dark and a much darker green in light.
  EXPECT_EQ(MintSoftAndInk(ApplyBrandTheme(true, false)),
            (ColourPair{Hex(0x65E4CF, 38), Hex(0x65E4CF)}));
  EXPECT_EQ(MintSoftAndInk(ApplyBrandTheme(false, false)),
            (ColourPair{Hex(0x65E4CF, 56), Hex(0x0D8A76)}));
}

TEST(BrandThemeTest, ToneTable) {
  struct Row {
    int tone;
    bool dark;
    ColourPair want;
  };
  // Each pair is fill, then ink. Tone 0 uses the panel tint with the muted text colour, tone 1 the
  // selection tint with the accent, tone 2 the mint pair. Tones 4 and 5 keep one fill in both
  // themes and change only the ink, which is the theme's Warning or Danger. Tone 3 in dark is the
  // exception to watch: its ink 0x4ADE80 is not the theme's Success colour.
  const Row rows[] = {
      {0, true, {Hex(0x0F192E), Hex(0x9FB0CA)}},
      {0, false, {Hex(0xEEF3FC), Hex(0x52637F)}},
      {7, false, {Hex(0xEEF3FC), Hex(0x52637F)}},   // unknown tones are neutral
      {-1, true, {Hex(0x0F192E), Hex(0x9FB0CA)}},
      {1, true, {Hex(0x5C82FF, 46), Hex(0x5C82FF)}},
      {1, false, {Hex(0x466EF5, 28), Hex(0x466EF5)}},
      {2, true, {Hex(0x65E4CF, 38), Hex(0x65E4CF)}},
      {2, false, {Hex(0x65E4CF, 56), Hex(0x0D8A76)}},
      {3, true, {Hex(0x22C55E, 41), Hex(0x4ADE80)}},
      {3, false, {Hex(0x16A34A, 31), Hex(0x16A34A)}},
      {4, true, {Hex(0xF59E0B, 38), Hex(0xF59E0B)}},
      {4, false, {Hex(0xF59E0B, 38), Hex(0xC96A00)}},
      {5, true, {Hex(0xDC2626, 33), Hex(0xF87171)}},
      {5, false, {Hex(0xDC2626, 33), Hex(0xDC2626)}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(toneColors(ApplyBrandTheme(r.dark, false), r.tone), r.want)
        << "tone " << r.tone << (r.dark ? " dark" : " light");
  }
}

TEST(BrandThemeTest, TextMetricsDropSpacingRightToLeft) {
  struct Row {
    TextRole role;
    double lineHeight, spacing;
    bool bold;
  };
  const Row rows[] = {{TextRole::Display, 1.15, -0.45, true},
                      {TextRole::Modal, 1.22, -0.2, true},
                      {TextRole::Body, 1.45, 0, false},
                      {TextRole::Caption, 1.32, 0.08, false}};
  for (const Row& r : rows) {
    const TextMetrics ltr = textMetrics(r.role, false);
    EXPECT_DOUBLE_EQ(ltr.lineHeight, r.lineHeight);
    EXPECT_DOUBLE_EQ(ltr.letterSpacing, r.spacing);
    EXPECT_EQ(ltr.bold, r.bold);
    // Right to left, the spacing becomes exactly 0 for every role, while the line height stays.
    // Extra spacing would pull apart the joined letters of Arabic script.
    const TextMetrics rtl = textMetrics(r.role, true);
    EXPECT_DOUBLE_EQ(rtl.lineHeight, r.lineHeight);
    EXPECT_DOUBLE_EQ(rtl.letterSpacing, 0);
  }
}

TEST(BrandThemeTest, RightToLeftLanguages) {
  // Only the language part of the tag decides, and a region may follow after "-" or "_".
  for (const char* tag : {"ar", "fa", "he", "ur", "ar-EG", "fa_IR"}) EXPECT_TRUE(IsRightToLeftLanguage(tag)) << tag;
  // "arn" and "urd" begin with "ar" and "ur" but must not match, so a plain prefix comparison
  // would be wrong.
  for (const char* tag : {"", "en", "arn", "zh-Hant", "th", "hi", "urd"}) EXPECT_FALSE(IsRightToLeftLanguage(tag)) << tag;
}

TEST(ColourTest, AlphaOfRoundsAndClamps) {
  // The fraction is scaled by 255 and rounded to the nearest whole number; input outside 0 to 1
  // ends at 0 or 255.
  EXPECT_EQ(AlphaOf(0), 0);
  EXPECT_EQ(AlphaOf(1), 255);
  EXPECT_EQ(AlphaOf(0.44), 112);   // 112.2
  EXPECT_EQ(AlphaOf(0.002), 1);    // 0.51 rounds up
  EXPECT_EQ(AlphaOf(-0.3), 0);
  EXPECT_EQ(AlphaOf(1.7), 255);
  EXPECT_EQ(ColourName(Hex(0x466EF5)), "#466ef5");
  // Alpha is written before the colour, 28 being 1c in hex, and is left out when the colour is
  // opaque, as in the line above.
  EXPECT_EQ(ColourName(Hex(0x466EF5, 28)), "#1c466ef5");
}

}  // namespace
}  // namespace kestrava::uikit
