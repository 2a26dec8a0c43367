// glibc keeps freed memory in its arenas (one per thread that allocated): trim them all. Then the
// pages of mapped files (program and library code, fonts, data) leave this process's resident
// set, as the system does on its own when memory runs short; what is touched again comes back
// from the page cache. A page this process has written (relocated data, for one) stays.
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
  long anonymousKiB = -1;  // pages written here (copies of the file's); -1: not read yet
  long sharedKiB = 0;       // pages other processes map too
};

void release(const Mapping& m) {
  if (!m.file || m.to <= m.from) return;
  void* at = reinterpret_cast<void*>(m.from);
  const bool readOnlyPrivate = m.perms[1] == '-' && m.perms[3] == 'p';
  if (readOnlyPrivate && m.anonymousKiB == 0 && m.sharedKiB > 0) {
    // Pages another process maps too (library code the X server also runs), which paging out
    // skips. Nothing in this mapping differs from the file and nothing can be written to it, so
    // dropping them loses nothing. It is done the moment the mapping has been read, so that the
    // range cannot have been given to anything else meanwhile.
    (void)madvise(at, m.to - m.from, MADV_DONTNEED);
    return;
  }
  // Never changes contents: a page written here or mapped elsewhere stays. A kernel before 5.4
  // refuses it, which changes nothing either.
  (void)madvise(at, m.to - m.from, MADV_PAGEOUT);
}

void releaseMappedFiles() {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return;
  char line[4096];
  Mapping current;
  while (std::fgets(line, sizeof line, smaps)) {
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
    } else if (std::strncmp(line, "Anonymous:", 10) == 0) {
      current.anonymousKiB = std::strtol(line + 10, nullptr, 10);
    } else if (std::strncmp(line, "Shared_Clean:", 13) == 0 || std::strncmp(line, "Shared_Dirty:", 13) == 0) {
      current.sharedKiB += std::strtol(line + 13, nullptr, 10);
    }
  }
  release(current);
  std::fclose(smaps);
}

}  // namespace

void ReleaseIdleMemory() {
  malloc_trim(0);
  releaseMappedFiles();
}

}  // namespace kestrava::desktop
