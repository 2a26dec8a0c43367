// Temporary folders and file helpers for tests.
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/random.hpp"

namespace kestrava::testsupport {

// Gives a test its own randomly named folder under the system's temporary folder and deletes it
// when the object goes out of scope, with byte-exact helpers to write and read fixture files.
// Set-up and the file helpers throw on failure, while the destructor puts its errors in an
// error_code, since it must not throw.
TempDir::TempDir() {
  auto suffix = common::RandomHex(8);
  if (!suffix) throw std::runtime_error("no random bytes for a temporary folder");
  path_ = std::filesystem::temp_directory_path() / ("kestrava-test-" + *suffix);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give them write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator descends into a folder when it is incremented, so access has to be restored
    // before that step.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, but str() still gives the empty string.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kestrava::testsupport
