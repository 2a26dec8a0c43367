// The computer's host name and the operating system's name, as the device's default name uses
// them.
#pragma once

#include <string>

#include "common/error.hpp"

namespace kestrava::sysplatform::machineid {

// The host name as the system reports it (UTF-8).
common::Result<std::string> HostName();

// The operating system's name in lower case: "linux" or "windows".
std::string OperatingSystemName();

}  // namespace kestrava::sysplatform::machineid
