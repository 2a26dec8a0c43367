// Process-wide shell state beside the desktop app, under its own lock: the quitting flag, whether
// the app and the tray exist, and the paths that arrived before the app did.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kestrava::desktop {

class ShellState {
 public:
  void SetQuitting(bool on);
  bool Quitting() const;

  // Marks the app as created and returns the paths queued until then (the queue is cleared).
  std::vector<std::string> AppCreated();
  bool AppExists() const;

  void SetTrayExists(bool on);
  bool TrayExists() const;

  // An opened path: false when it was queued because no app exists yet (the caller then does
  // nothing more); true when the caller must hand it to the app. Empty paths are dropped (false).
  bool OpenFile(const std::string& path);

 private:
  mutable std::mutex mu_;
  bool quitting_ = false;
  bool app_ = false;
  bool tray_ = false;
  std::vector<std::string> pendingPaths_;
};

}  // namespace kestrava::desktop
