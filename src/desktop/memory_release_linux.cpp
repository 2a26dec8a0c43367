// glibc keeps freed memory in its arenas (one per thread that allocated): trim them all. Then the
// pages of mapped files (program and library code, fonts, data) that only this process maps
// leave its resident set, as the system does on its own when memory runs short; what is touched
// again comes back from the page cache. A page this process has written (relocated data, for
// one) stays.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/memory_release.hpp"

namespace kestrava::desktop {

namespace {

#ifndef MADV_PAGEOUT
constexpr int MADV_PAGEOUT = 21;  // Linux 5.4
#endif

struct Mapping {
  unsigned long from = 0;
  unsigned long to = 0;
  char perms[5] = {};
  bool file = false;
};

void release(const Mapping& m) {
  if (!m.file || m.to <= m.from) return;
  void* at = reinterpret_cast<void*>(m.from);
  // Never changes contents: a page written here or mapped elsewhere stays. A kernel before 5.4
  // refuses it, which changes nothing either. (Dropping pages outright would also free those the
  // X server maps too, but the range read from smaps may have been unmapped and reused by another
  // thread by then, and dropped anonymous pages would be lost data.)
  (void)madvise(at, m.to - m.from, MADV_PAGEOUT);
}

void releaseMappedFiles() {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  char line[4096];
  Mapping current;
  while (std::fgets(line, sizeof line, maps)) {
    Mapping next;
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &next.from, &next.to, next.perms, &pathAt) >= 3 &&
        pathAt > 0) {
      release(current);
      // Files only (not the heap, stacks, anonymous or shared memory), never a device's memory.
      const char* path = line + pathAt;
      next.file = path[0] == '/' && std::strncmp(path, "/dev/", 5) != 0 && std::strncmp(path, "/memfd:", 7) != 0 &&
                  std::strncmp(path, "/SYSV", 5) != 0;
      current = next;
    }
  }
  release(current);
  std::fclose(maps);
}

}  // namespace

void ReleaseIdleMemory() {
  malloc_trim(0);
  releaseMappedFiles();
}

}  // namespace kestrava::desktop
