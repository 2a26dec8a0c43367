// Giving idle memory back never changes what the process reads: a file mapped read-only, a
// private copy written and made read-only again (as relocated library data is), a writable private
// copy and a shared mapping keep their contents, also while another process maps the same pages;
// and a clean read-only mapping leaves the resident set.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/memory_release.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::desktop {
namespace {

constexpr std::size_t kPages = 64;

// The resident KiB of the mapping that starts at `at`, from /proc/self/smaps.
long residentKiB(const void* at) {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return -1;
  char line[4096];
  bool inside = false;
  long rss = -1;
  while (std::fgets(line, sizeof line, smaps)) {
    unsigned long from = 0;
    unsigned long to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) == 3) {
      inside = from == reinterpret_cast<unsigned long>(at);
    } else if (inside && std::strncmp(line, "Rss:", 4) == 0) {
      rss = std::strtol(line + 4, nullptr, 10);
      break;
    }
  }
  std::fclose(smaps);
  return rss;
}

// Another process that maps the file and keeps every page of it mapped until it is ended.
struct OtherMapper {
  pid_t pid = -1;
  OtherMapper(const OtherMapper&) = delete;
  OtherMapper& operator=(const OtherMapper&) = delete;
  OtherMapper(int fd, std::size_t size, long page) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      auto* m = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
      char sink = 0;
      if (m != MAP_FAILED)
        for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(page)) sink = static_cast<char>(sink + m[i]);
      (void)!::write(ready[1], &sink, 1);
      for (;;) ::pause();
    }
    char c = 0;
    if (pid > 0) (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OtherMapper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(MemoryReleaseTest, ContentsStayAndCleanFilePagesLeaveTheResidentSet) {
  testsupport::TempDir tmp;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t step = static_cast<std::size_t>(page);
  const std::size_t size = kPages * step;
  auto fileByte = [](std::size_t i) { return static_cast<char>('a' + i % 26); };
  const std::string path = (tmp / "data.bin").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(fileByte(i));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0) << "on disk, as a library is: its cached pages are clean";

  struct Case {
    const char* why;
    int prot;
    int flags;
    bool write;     // every page written through the mapping before the release
    int protAfter;  // its protection then (relocated library data ends read-only)
    bool shared;    // another process maps the same pages meanwhile
    bool leaves;    // its pages leave the resident set (written ones stay, or go to swap)
  };
  const Case cases[] = {
      {"read-only and clean", PROT_READ, MAP_PRIVATE, false, PROT_READ, false, true},
      // Pages another process maps too stay: only dropping them would free them, and a range read
      // from the mappings list may have been reused meanwhile.
      {"read-only and clean, mapped elsewhere too", PROT_READ, MAP_PRIVATE, false, PROT_READ, true, false},
      {"written, then read-only", PROT_READ | PROT_WRITE, MAP_PRIVATE, true, PROT_READ, false, false},
      {"written, then read-only, mapped elsewhere too", PROT_READ | PROT_WRITE, MAP_PRIVATE, true, PROT_READ, true,
       false},
      {"written and writable", PROT_READ | PROT_WRITE, MAP_PRIVATE, true, PROT_READ | PROT_WRITE, true, false},
      {"shared and written", PROT_READ | PROT_WRITE, MAP_SHARED, true, PROT_READ | PROT_WRITE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* map = static_cast<char*>(::mmap(nullptr, size, c.prot, c.flags, fd, 0));
    ASSERT_NE(map, MAP_FAILED);
    volatile char sink = 0;
    for (std::size_t i = 0; i < size; i += step) sink = static_cast<char>(sink + map[i]);
    if (c.write)
      for (std::size_t i = 0; i < size; i += step) map[i] = 'Z';
    ASSERT_EQ(::mprotect(map, size, c.protAfter), 0);
    const long before = residentKiB(map);
    ASSERT_GE(before, static_cast<long>(size / 1024)) << "every page was touched";
    {
      std::optional<OtherMapper> other;
      if (c.shared) other.emplace(fd, size, page);
      ReleaseIdleMemory();
      if (c.leaves) EXPECT_LT(residentKiB(map), before / 2);
      // A page written here exists only here: had it been dropped, the file's byte would show.
      for (std::size_t i = 0; i < size; ++i) {
        const bool written = c.write && i % step == 0;
        ASSERT_EQ(map[i], written ? 'Z' : fileByte(i)) << "byte " << i;
      }
    }
    ::munmap(map, size);
    if (c.flags == MAP_SHARED) {
      // The shared writes went to the file: back to its bytes for the cases after.
      for (std::size_t i = 0; i < size; i += step) {
        const char b = fileByte(i);
        ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(i)), 1);
      }
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace kestrava::desktop
