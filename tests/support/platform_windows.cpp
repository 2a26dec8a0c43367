// What the Windows build under test can show: no permission bits, and whether Wine runs it.
#include <windows.h>

#include "support/platform.hpp"

namespace kestrava::testsupport {

const char* NoPermissionBitsReason() {
  return "Windows keeps no POSIX permission bits: files and folders inherit the access rules of "
         "the per-user folder they are created in";
}

bool UnderWine() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kestrava::testsupport
