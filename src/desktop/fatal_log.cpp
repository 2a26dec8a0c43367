// Fatal ends logged with their reason.
#include "desktop/fatal_log.hpp"

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "desktop/log_line.hpp"

namespace kestrava::desktop {
namespace {

// Turns a fatal Qt message or an uncaught exception into one "fatal: ..." line for LogLine before
// the process ends. InstallFatalLogging hooks in onMessage and onTerminate, which collect the
// reason and leave the wording to the two line builders. This pointer keeps the handler found at
// installation, and messages below fatal are passed on to it.
QtMessageHandler previousHandler = nullptr;

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    // Qt aborts right after this returns; the abort's own line follows.
    const std::string where =
        context.file ? std::string(context.file) + ":" + std::to_string(context.line) : std::string();
    LogLine(FatalMessageLine(message.toStdString(), where));
    return;
  }
  if (previousHandler) previousHandler(type, context, message);
}

[[noreturn]] void onTerminate() {
  const char* type = nullptr;
  const char* what = nullptr;
  std::string whatText;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      type = typeid(e).name();
      // The text is copied because the exception may be gone by the time the line is built below;
      // the type name has static storage and needs no copy.
      whatText = e.what();
      what = whatText.c_str();
    } catch (...) {
      type = "a non-standard exception";
    }
  }
  LogLine(TerminateLine(type, what));
  std::abort();
}

}  // namespace

std::string FatalMessageLine(std::string_view message, std::string_view where) {
  std::string line = "fatal: ";
  line.append(message.empty() ? std::string_view("(no message)") : message);
  if (!where.empty()) line.append(" (at ").append(where).append(")");
  return line;
}

std::string TerminateLine(const char* exceptionType, const char* what) {
  if (!exceptionType) return "fatal: terminate called without an active exception";
  std::string line = "fatal: uncaught exception ";
  line.append(exceptionType);
  if (what) line.append(": ").append(what);
  return line;
}

void InstallFatalLogging() {
  // Call once: a second call would get onMessage back as the previous handler, and the next
  // non-fatal message would recurse without end.
  previousHandler = qInstallMessageHandler(onMessage);
  std::set_terminate(onTerminate);
  InstallFatalSignalLog();
}

}  // namespace kestrava::desktop
