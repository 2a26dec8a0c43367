// The icon table and the SVG rewrite.
#include "uikit/icon_svg.hpp"

#include <array>
#include <fmt/format.h>

namespace kestrava::uikit {
namespace {

// Maps the names that screens ask for to drawings and styles, and rewrites a drawing's SVG text to
// suit. Several names can share one drawing: "star" and "star-filled" differ in fill, "send" and
// "send-mirrored" in direction. A caller looks up an entry, loads the named file itself and passes
// its text to StyleIconSvg. That function works on a copy by plain text search, without an XML
// parser, so it depends on how the SVG is written.
constexpr std::array<IconEntry, 25> kIcons{{
    {"download", "download"},
    {"send", "send"},
    {"send-mirrored", "send", 1.9, true},
    {"clock", "clock"},
    {"settings", "settings"},
    {"radio", "radio"},
    {"info", "info"},
    {"key", "key"},
    {"file", "file"},
    {"folder", "folder"},
    {"message-square", "message-square"},
    {"upload", "upload"},
    {"smartphone", "smartphone"},
    {"laptop", "laptop"},
    {"search", "search"},
    {"trash-2", "trash-2"},
    {"rotate-ccw", "rotate-ccw"},
    {"folder-open", "folder-open"},
    {"chevron-down", "chevron-down", 2},
    {"chevron-up", "chevron-up", 2},
    {"x", "x", 2},
    {"check-circle", "check-circle", 2},
    {"alert-circle", "alert-circle", 2},
    {"star", "star"},
    {"star-filled", "star", 1.9, false, true},
}};

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop for ever.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Replaces the attribute's value on the root element only.
void setRootAttribute(std::string& svg, std::string_view name, std::string_view value) {
  const std::size_t root = svg.find("<svg");
  if (root == std::string::npos) return;
  // The root tag is taken to end at the first '>' after "<svg", so the same attribute on a child
  // shape is not mistaken for the root's.
  const std::size_t end = svg.find('>', root);
  const std::string key = fmt::format("{}=\"", name);
  std::size_t at = svg.find(key, root);
  if (at == std::string::npos || at > end) {
    svg.insert(root + 4, fmt::format(" {}\"{}\"", key, value));
    return;
  }
  at += key.size();
  const std::size_t close = svg.find('"', at);
  svg.replace(at, close - at, value);
}

}  // namespace

std::span<const IconEntry> KitIcons() { return kIcons; }

std::optional<IconEntry> FindIcon(std::string_view name) {
  for (const IconEntry& icon : kIcons)
    if (icon.name == name) return icon;
  return std::nullopt;
}

std::string StyleIconSvg(std::string_view svg, const IconEntry& icon, Rgba colour) {
  std::string out(svg);
  // ColourName writes the alpha digits when a colour is not opaque; forcing 255 keeps the text in
  // the six-digit form.
  const std::string colourText = ColourName(WithAlpha(colour, 255));
  setRootAttribute(out, "stroke-width", fmt::format("{}", icon.strokeWidth));
  // This has to come before the replacement below, which turns "currentColor" into the real
  // colour.
  if (icon.filled) setRootAttribute(out, "fill", "currentColor");
  replaceAll(out, "currentColor", colourText);
  if (icon.mirrored) {
    const std::size_t root = out.find("<svg");
    const std::size_t open = out.find('>', root);
    const std::size_t close = out.rfind("</svg>");
    if (root != std::string::npos && open != std::string::npos && close != std::string::npos &&
        close > open) {
      // The closing tag goes in first: it lies further on, so the offset in open stays valid for
      // the second insertion.
      out.insert(close, "</g>");
      // The matrix maps x to 24 - x, so a point at 3 lands on 21 and a drawing 24 units wide stays
      // within its box.
      out.insert(open + 1, "<g transform=\"matrix(-1 0 0 1 24 0)\">");
    }
  }
  return out;
}

// The names returned here and by sendIcon are keys of kIcons, so renaming an entry there means
// changing them too.
std::string_view kindIcon(std::string_view kind) {
  if (kind == "text") return "message-square";
  if (kind == "folder") return "folder";
  return "file";
}

std::string_view sendIcon(bool rightToLeft) { return rightToLeft ? "send-mirrored" : "send"; }

}  // namespace kestrava::uikit
