// The private folder of a fuzz target that reads real files: one per process, so that parallel
// fuzzing jobs never share a file, and removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace kestrava::fuzz {

// The first call names the folder after `prefix`; later calls return the same folder.
inline const std::filesystem::path& WorkDir(const char* prefix = "kestrava-fuzz") {
  namespace fs = std::filesystem;
  // Never destroyed: the clean-up at exit reads it after the statics are gone.
  static const fs::path& dir = *new fs::path([prefix] {
    fs::path d = fs::temp_directory_path() /
                 (std::string(prefix) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(WorkDir(), ec);
    });
    return d;
  }());
  return dir;
}

}  // namespace kestrava::fuzz
