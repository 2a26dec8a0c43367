// Terminal detection on Windows.
#include <io.h>
#include <stdio.h>

#include "cli/receive_terminal.hpp"

namespace kestrava::cli {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace kestrava::cli
