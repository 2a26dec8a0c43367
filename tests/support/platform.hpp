// What the system under test can show, for checks that only some systems can make.
#pragma once

namespace kestrava::testsupport {

// Why this system keeps no POSIX permission bits (a test then skips its permission checks and
// prints this), or nullptr where it keeps them.
const char* NoPermissionBitsReason();

}  // namespace kestrava::testsupport
