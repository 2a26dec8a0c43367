// Terminal detection on Linux.
#include <unistd.h>

#include "cli/terminal.hpp"

namespace kestrava::cli {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kestrava::cli
