// The rule that turns any device name into a label that multicast DNS can announce.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::sysplatform::mdns {

// Trims, drops control characters, ".", "\" and DEL, falls back to `fallback` when nothing is
// left, and shortens to under 64 bytes at a character boundary; never empty ("Kestrava" last).
std::string SanitizeInstanceName(std::string_view name, std::string_view fallback);

// The same rule without any fallback: the cleaned, shortened label, which may be empty (a user's
// rename is refused rather than replaced when nothing is left).
std::string StripInstanceName(std::string_view name);

// The label an instance takes after `gen` - 1 name collisions: "Desk (2)"; the label itself for
// gen 1. The label is shortened first, so the suffix always survives the 63-byte limit.
std::string WithCollisionSuffix(std::string_view label, int gen);

}  // namespace kestrava::sysplatform::mdns
