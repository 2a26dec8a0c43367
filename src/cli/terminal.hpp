// Whether the standard streams reach a terminal: progress bars and colour are drawn only there,
// so scripts reading the output see plain lines.
#pragma once

namespace kestrava::cli {

bool StdoutIsTerminal();
bool StderrIsTerminal();

}  // namespace kestrava::cli
