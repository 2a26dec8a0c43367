// Terminal detection on Linux.
#include <unistd.h>

#include "cli/receive_terminal.hpp"

namespace kestrava::cli {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kestrava::cli
