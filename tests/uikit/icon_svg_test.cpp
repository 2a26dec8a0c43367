// The icon table and the rewrite of a packaged SVG into the drawn icon.
#include "uikit/icon_svg.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrava::uikit {
namespace {

// Mimics a packaged icon: a comment before the root tag and one attribute per line. Its stroke
// colour, its width of 2 and its fill of none are the values the rewrite test looks for
// afterwards, so changing them here changes what those checks mean.
const std::string kSvg =
    "<!-- licence -->\n<svg\n  xmlns=\"http://www.w3.org/2000/svg\"\n  viewBox=\"0 0 24 24\"\n"
    "  fill=\"none\"\n  stroke=\"currentColor\"\n  stroke-width=\"2\"\n>\n"
    "  <path d=\"M1 1\" />\n</svg>\n";

TEST(IconSvgTest, TableHoldsTheTwentyFiveIconsWithTheirStrokes) {
  const auto icons = KitIcons();
  ASSERT_EQ(icons.size(), 25u);
  // The set drops duplicates, so reaching 25 again means no two entries share a name.
  std::set<std::string_view> names;
  for (const IconEntry& i : icons) names.insert(i.name);
  EXPECT_EQ(names.size(), 25u) << "names are unique";
  // Names listed here must be in the table, because the optional from FindIcon is dereferenced
  // directly.
  for (const char* two : {"chevron-down", "chevron-up", "x", "check-circle", "alert-circle"})
    EXPECT_EQ(FindIcon(two)->strokeWidth, 2) << two;
  for (const char* normal : {"download", "send", "star", "star-filled", "send-mirrored", "trash-2"})
    EXPECT_EQ(FindIcon(normal)->strokeWidth, 1.9) << normal;
  // The mirrored entry has no drawing of its own: it reuses the file of "send", and the flip is
  // added when the SVG is rewritten.
  EXPECT_TRUE(FindIcon("send-mirrored")->mirrored);
  EXPECT_EQ(FindIcon("send-mirrored")->file, "send");
  EXPECT_TRUE(FindIcon("star-filled")->filled);
  EXPECT_FALSE(FindIcon("star")->filled);
  EXPECT_FALSE(FindIcon("paper-plane").has_value());
}

TEST(IconSvgTest, EveryIconHasItsPackagedFile) {
  const std::filesystem::path dir = KESTRAVA_ICON_DIR;
  for (const IconEntry& i : KitIcons()) {
    std::ifstream in(dir / (std::string(i.file) + ".svg"));
    ASSERT_TRUE(in) << i.file;
    std::stringstream ss;
    ss << in.rdbuf();
    // The rewrite depends on both strings: the mirror matrix assumes a box 24 wide, and
    // currentColor is the placeholder that gives way to the real colour.
    EXPECT_NE(ss.str().find("viewBox=\"0 0 24 24\""), std::string::npos) << i.file;
    EXPECT_NE(ss.str().find("stroke=\"currentColor\""), std::string::npos) << i.file;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "LICENSE"));
}

TEST(IconSvgTest, RewriteSetsColourStrokeFillAndMirror) {
  // The second argument of Hex leaves no trace in the stroke, which is expected as six lowercase
  // hex digits.
  const std::string plain = StyleIconSvg(kSvg, *FindIcon("send"), Hex(0x466EF5, 40));
  EXPECT_NE(plain.find("stroke=\"#466ef5\""), std::string::npos);
  EXPECT_NE(plain.find("stroke-width=\"1.9\""), std::string::npos);
  EXPECT_NE(plain.find("fill=\"none\""), std::string::npos);
  EXPECT_EQ(plain.find("currentColor"), std::string::npos);
  EXPECT_EQ(plain.find("<g transform"), std::string::npos);

  const std::string mirrored = StyleIconSvg(kSvg, *FindIcon("send-mirrored"), Hex(0x000000));
  
  // The matrix maps x to 24 - x and leaves y alone, so the path's start at (1, 1) is drawn at (23,
  // 1), still inside the view box.
  const auto g = mirrored.find("<g transform=\"matrix(-1 0 0 1 24 0)\">");
  ASSERT_NE(g, std::string::npos);
  // A group transform reaches only what is nested in it, so the group has to open ahead of the
  // path.
  EXPECT_LT(g, mirrored.find("<path"));
  EXPECT_LT(mirrored.find("<path"), mirrored.find("</g></svg>"));

  const std::string star = StyleIconSvg(kSvg, *FindIcon("star-filled"), Hex(0xF59E0B));
  // A filled icon takes the same colour for its fill as for its stroke, replacing the fixture's
  // none.
  EXPECT_NE(star.find("fill=\"#f59e0b\""), std::string::npos);
  EXPECT_EQ(star.find("fill=\"none\""), std::string::npos);

  const std::string chevron = StyleIconSvg(kSvg, *FindIcon("chevron-up"), Hex(0));
  EXPECT_NE(chevron.find("stroke-width=\"2\""), std::string::npos);
}

TEST(IconSvgTest, KindAndSendIcons) {
  EXPECT_EQ(kindIcon("text"), "message-square");
  EXPECT_EQ(kindIcon("folder"), "folder");
  EXPECT_EQ(kindIcon("file"), "file");
  // Kinds without an icon of their own, the empty one included, fall back to "file".
  EXPECT_EQ(kindIcon("batch"), "file");
  EXPECT_EQ(kindIcon(""), "file");
  EXPECT_EQ(sendIcon(false), "send");
  EXPECT_EQ(sendIcon(true), "send-mirrored");
}

}  // namespace
}  // namespace kestrava::uikit
