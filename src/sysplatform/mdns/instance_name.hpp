// The rule that turns any device name into a label that multicast DNS can announce.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::sysplatform::mdns {

// Trims, drops control characters, ".", "\" and DEL, falls back to `fallback` when nothing is
// left, and shortens to under 64 bytes at a character boundary; never empty ("Kestrava" last).
std::string SanitizeInstanceName(std::string_view name, std::string_view fallback);

}  // namespace kestrava::sysplatform::mdns
