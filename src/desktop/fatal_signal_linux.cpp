// Crash signals on Linux: a fixed line and the stack through write(2), then the default action
// (a core dump where enabled, and the signal as the exit status).
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "desktop/fatal_log.hpp"

namespace kestrava::desktop {
namespace {

void say(const char* text) { (void)!::write(STDERR_FILENO, text, ::strlen(text)); }

void onSignal(int sig) {
  say("kestrava-desktop: fatal signal ");
  say(::sigabbrev_np(sig) ? ::sigabbrev_np(sig) : "?");
  say(", stack:\n");
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  // SA_RESETHAND restored the default action: raising again ends the process as the signal would.
  ::raise(sig);
}

}  // namespace

void InstallFatalSignalLog() {
  // The first backtrace loads the unwinder, which allocates: not inside a signal handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &action, nullptr);
}

}  // namespace kestrava::desktop
