// The shell lock's state.
#include "desktop/shell_state.hpp"

#include <utility>

namespace kestrava::desktop {

// Keeps a few process-wide flags and the early paths behind one mutex, so that any thread may call
// in.
void ShellState::SetQuitting(bool on) {
  std::lock_guard lock(mu_);
  quitting_ = on;
}

bool ShellState::Quitting() const {
  std::lock_guard lock(mu_);
  return quitting_;
}

std::vector<std::string> ShellState::AppCreated() {
  std::lock_guard lock(mu_);
  // Setting the flag and taking the queue under one lock means a concurrent OpenFile() either
  // lands in this list or returns true; no path falls between.
  app_ = true;
  return std::exchange(pendingPaths_, {});
}

bool ShellState::AppExists() const {
  std::lock_guard lock(mu_);
  return app_;
}

void ShellState::SetTrayExists(bool on) {
  std::lock_guard lock(mu_);
  tray_ = on;
}

bool ShellState::TrayExists() const {
  std::lock_guard lock(mu_);
  return tray_;
}

bool ShellState::OpenFile(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard lock(mu_);
  if (app_) return true;
  pendingPaths_.push_back(path);
  return false;
}

}  // namespace kestrava::desktop
