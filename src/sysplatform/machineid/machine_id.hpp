// The protected, application-keyed machine identifier: stable per computer and application id,
// and from which the operating system's own machine identifier cannot be recovered.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::machineid {

// The identifier for `appID` in UUID form (36 lower-case characters, no version bits set).
common::Result<std::string> ProtectedID(std::string_view appID);

// The platform's keyed digest of its machine identifier for `appID`, as 64 lower-case hex digits.
common::Result<std::string> protectedHex(std::string_view appID);

// Trims, lower-cases and writes the first 32 characters in 8-4-4-4-12 grouping; fewer than 32
// characters is "unexpected protected machine id length: N".
common::Result<std::string> formatUUIDFromHex(std::string_view hex);

// HMAC-SHA256 of `machineID` keyed by `appID`, 64 lower-case hex digits (shared by both
// platforms).
common::Result<std::string> keyedMachineDigest(std::string_view machineID, std::string_view appID);

}  // namespace kestrava::sysplatform::machineid
