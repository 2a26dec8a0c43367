// The reason of every fatal end on standard error: a fatal Qt message, an exception nobody
// caught, an abort or a crash signal, so that a start that dies before its window shows says why.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::desktop {

// Installs the Qt message handler, the terminate handler and the crash-signal handlers; once, at
// the very start of main.
void InstallFatalLogging();

// The line logged for a fatal Qt message; "where" is "file:line" when Qt knows it.
std::string FatalMessageLine(std::string_view message, std::string_view where);
// The line logged when the program terminates: with the exception's text when there is one.
std::string TerminateLine(const char* exceptionType, const char* what);

// The platform half: on a crash signal (abort included), one fixed line naming the signal and
// the stack as far as it can be had, written without allocating; then the default action.
void InstallFatalSignalLog();

}  // namespace kestrava::desktop
