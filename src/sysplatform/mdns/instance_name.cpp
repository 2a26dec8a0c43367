// Instance-name sanitising. Invalid UTF-8 bytes become U+FFFD, so the label is always valid text.
#include "sysplatform/mdns/instance_name.hpp"

#include "common/strings.hpp"
#include "common/utf8.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

// Turns a device name into a DNS label in two stages: characters are decoded, filtered and encoded
// again, then the result is cut at character boundaries to fit the limit. The public functions
// differ in what they do with an empty result and in how much room they leave for a suffix.
constexpr std::size_t kMaxLabelBytes = 63;

void appendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two-byte form: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

namespace {

std::string stripControlsAndDots(std::string_view name) {
  const std::string_view trimmed = common::TrimSpace(name);
  std::string kept;
  kept.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    std::size_t len = 1;
    const char32_t c = common::DecodeRune(trimmed, pos, len);
    pos += len;
    if (c < 0x20 || c == U'.' || c == U'\\' || c == 0x7F) continue;
    appendRune(kept, c);
  }
  // Trims again because a dropped character can expose a space: ". Desk" becomes " Desk" after
  // filtering.
  return std::string(common::TrimSpace(kept));
}

std::string shorten(std::string out, std::size_t maxBytes = kMaxLabelBytes) {
  while (out.size() > maxBytes) {
    out.resize(common::LastRuneStart(out));
    // A cut can leave a space at the end, so each round trims before measuring again.
    out = std::string(common::TrimSpace(out));
  }
  return out;
}

}  // namespace

std::string StripInstanceName(std::string_view name) { return shorten(stripControlsAndDots(name)); }

std::string SanitizeInstanceName(std::string_view name, std::string_view fallback) {
  std::string out = stripControlsAndDots(name);
  // The fallback is shortened below but does not go through the character filter.
  if (out.empty()) out = std::string(fallback);
  out = shorten(std::move(out));
  if (out.empty()) return "Kestrava";
  return out;
}

std::string WithCollisionSuffix(std::string_view label, int gen) {
  if (gen <= 1) return std::string(label);
  const std::string suffix = " (" + std::to_string(gen) + ")";
  // For gen 2 the suffix " (2)" takes 4 bytes, which leaves 59 for the label.
  return shorten(std::string(label), kMaxLabelBytes - suffix.size()) + suffix;
}

}  // namespace kestrava::sysplatform::mdns
