// The lines a fatal end leaves on standard error.
#include "desktop/fatal_log.hpp"

#include <gtest/gtest.h>

namespace kestrava::desktop {
namespace {

// Runs two text formatters over small tables and compares the whole returned line, so a changed
// prefix, colon or bracket fails the row, and the row's why text names the case in the failure
// output.
TEST(FatalLogTest, FatalMessageLineTable) {
  struct Row {
    const char* why;
    std::string message, where, want;
  };
  const Row rows[] = {
      {"message and place", "no platform plugin", "qguiapplication.cpp:1", "fatal: no platform plugin (at qguiapplication.cpp:1)"},
      {"no place known", "no platform plugin", "", "fatal: no platform plugin"},
      {"an empty message still says it is fatal", "", "", "fatal: (no message)"},
  };
  for (const Row& r : rows) EXPECT_EQ(FatalMessageLine(r.message, r.where), r.want) << r.why;
}

TEST(FatalLogTest, TerminateLineTable) {
  struct Row {
    const char* why;
    // A null pointer, not an empty string, marks a missing part: a null what drops the colon and
    // text after the type, and a null type selects the wording for terminate without an exception.
    const char* type;
    const char* what;
    std::string want;
  };
  const Row rows[] = {
      {"a standard exception", "St13runtime_error", "bus gone", "fatal: uncaught exception St13runtime_error: bus gone"},
      {"an exception without text", "a non-standard exception", nullptr, "fatal: uncaught exception a non-standard exception"},
      {"terminate without an exception", nullptr, nullptr, "fatal: terminate called without an active exception"},
  };
  for (const Row& r : rows) EXPECT_EQ(TerminateLine(r.type, r.what), r.want) << r.why;
}

}  // namespace
}  // namespace kestrava::desktop
