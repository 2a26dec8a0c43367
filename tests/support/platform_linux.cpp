// Linux keeps POSIX permission bits.
#include "support/platform.hpp"

namespace kestrava::testsupport {

const char* NoPermissionBitsReason() { return nullptr; }

bool UnderWine() { return false; }

}  // namespace kestrava::testsupport
