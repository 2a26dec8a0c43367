// The check that a name coming from a peer or a picker is one harmless path component.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace kestrava::sysplatform::fsatomic {

// Accepts the name unchanged or fails with "invalid target file name". Device names such as
// "con.txt" are not refused here; the manifest rules deal with folders.
common::Status ValidateSingleName(std::string_view name);

}  // namespace kestrava::sysplatform::fsatomic
