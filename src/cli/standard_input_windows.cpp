// Standard input on Windows: a pipe is peeked, a console waited on; a file is always ready.
#include <windows.h>

#include <thread>

#include "cli/standard_input.hpp"

namespace kestrava::cli {

bool StandardInputReady(std::chrono::milliseconds limit) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;
  switch (::GetFileType(in)) {
    case FILE_TYPE_CHAR:
      return ::WaitForSingleObject(in, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    case FILE_TYPE_PIPE: {
      // Pipes cannot be waited on: peek every few milliseconds until the limit.
      const auto deadline = std::chrono::steady_clock::now() + limit;
      for (;;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    default:
      return true;
  }
}

std::optional<std::string> ReadStandardInput() {
  char buf[4096];
  DWORD n = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) || n == 0) {
    return std::nullopt;
  }
  return std::string(buf, n);
}

}  // namespace kestrava::cli
