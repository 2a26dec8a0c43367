// Crash signals on Windows: a fixed line through the C runtime's unbuffered write, then the
// default action.
#include <io.h>
#include <csignal>
#include <cstring>

#include "desktop/fatal_log.hpp"

namespace kestrava::desktop {
namespace {

void say(const char* text) { (void)_write(2, text, static_cast<unsigned>(std::strlen(text))); }

void onSignal(int sig) {
  say(sig == SIGABRT   ? "kestrava-desktop: fatal signal ABRT\n"
      : sig == SIGSEGV ? "kestrava-desktop: fatal signal SEGV\n"
      : sig == SIGFPE  ? "kestrava-desktop: fatal signal FPE\n"
                       : "kestrava-desktop: fatal signal ILL\n");
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void InstallFatalSignalLog() {
  for (int sig : {SIGABRT, SIGSEGV, SIGFPE, SIGILL}) std::signal(sig, onSignal);
}

}  // namespace kestrava::desktop
