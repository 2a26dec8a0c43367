// Terminal detection on Windows.
#include <io.h>
#include <stdio.h>

#include "cli/terminal.hpp"

namespace kestrava::cli {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace kestrava::cli
