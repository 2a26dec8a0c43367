// Whether the receive command's progress bar has a terminal to draw on.
#pragma once

namespace kestrava::cli {

bool StderrIsTerminal();

}  // namespace kestrava::cli
