// Standard input on Linux: poll for the wait, read for what has arrived.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli/standard_input.hpp"

namespace kestrava::cli {

bool StandardInputReady(std::chrono::milliseconds limit) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int n = ::poll(&fd, 1, static_cast<int>(limit.count()));
  // An error counts as ready: the read that follows reports the end.
  return n != 0 && !(n < 0 && errno == EINTR);
}

std::optional<std::string> ReadStandardInput() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace kestrava::cli
