// The program itself, ended by a fatal Qt error before its window (no platform plugin by that
// name): standard error names the reason and the signal, and the process ends by SIGABRT.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kestrava::desktop {
namespace {

TEST(FatalLogProgramTest, AFatalQtErrorAtStartSaysWhyOnStandardError) {
  testsupport::TempDir home;
  // The platform plugin fails inside QApplication's constructor: no engine, no discovery starts.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.path().string() +
                              "' XDG_CONFIG_HOME='" + (home / "config").string() +
                              "' QT_QPA_PLATFORM=no-such-platform '" KESTRAVA_DESKTOP_BINARY
                              "' 2>&1; echo \"status=$?\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  EXPECT_NE(out.find("fatal: "), std::string::npos) << out;
  EXPECT_NE(out.find("no Qt platform plugin could be initialized"), std::string::npos) << out;
  EXPECT_NE(out.find("kestrava-desktop: fatal signal ABRT"), std::string::npos) << out;
  EXPECT_NE(out.find("status=134"), std::string::npos) << "ended by SIGABRT:\n" << out;
}

}  // namespace
}  // namespace kestrava::desktop
