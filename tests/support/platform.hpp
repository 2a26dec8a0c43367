// What the system under test can show, for checks that only some systems can make.
#pragma once

namespace kestrava::testsupport {

// Why this system keeps no POSIX permission bits (a test then skips its permission checks and
// prints this), or nullptr where it keeps them.
const char* NoPermissionBitsReason();

// Whether this Windows executable runs under Wine rather than Windows (never on Linux). Tests
// that Wine cannot pass, or that would change a real computer's settings, ask this.
bool UnderWine();

}  // namespace kestrava::testsupport
