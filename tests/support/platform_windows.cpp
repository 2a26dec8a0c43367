// Windows has access control lists instead of POSIX permission bits.
#include "support/platform.hpp"

namespace kestrava::testsupport {

const char* NoPermissionBitsReason() {
  return "Windows keeps no POSIX permission bits: files and folders inherit the access rules of "
         "the per-user folder they are created in";
}

}  // namespace kestrava::testsupport
