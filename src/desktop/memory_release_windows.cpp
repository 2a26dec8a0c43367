// Windows trims a process's working set on request; pages come back from the standby list on
// first touch.
#include <windows.h>

#include "desktop/memory_release.hpp"

namespace kestrava::desktop {

void ReleaseIdleMemory() {
  HeapCompact(GetProcessHeap(), 0);
  SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

}  // namespace kestrava::desktop
