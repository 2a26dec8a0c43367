// The per-user folders on Linux: placement under the XDG and home folders, permissions,
// idempotence.
#include "sysplatform/fsatomic/dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  // An empty optional removes the variable for the test, which is not the same as setting it to an
  // empty string. The name is kept as a bare pointer, so it must outlive the object; the tests
  // pass literals.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change because setenv and unsetenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// perms::all covers only the nine read, write and execute bits, so an inherited set-group-ID bit
// does not matter: 02755 compares as 0755.
fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(AppConfigDir, UnderXDGConfigHomeWithMissingParents) {
  testsupport::TempDir tmp;
  ScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "a/b").string());
  auto dir = AppConfigDir("Kestrava");
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(*dir, tmp / "a/b/Kestrava");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(permsOf(*dir), fs::perms::owner_all);
  EXPECT_EQ(*AppConfigDir("Kestrava"), *dir) << "second call, same folder";
}

TEST(AppConfigDir, FallsBackToHomeConfig) {
  testsupport::TempDir tmp;
  // With the XDG variable removed, the result can only be right if it is built from HOME.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  auto dir = AppConfigDir("Kestrava");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, tmp / ".config/Kestrava");
}

TEST(AppConfigDir, RelativeXDGRefused) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
  auto dir = AppConfigDir("Kestrava");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Text(), "path in $XDG_CONFIG_HOME is relative");
}

TEST(DefaultReceiveDir, DownloadsFolderOfHome) {
  testsupport::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  auto dir = DefaultReceiveDir("Kestrava");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, tmp / "Downloads/Kestrava");
  // Group and other write bits are left out on both sides, so 0755 and 0775 both pass while 0700
  // fails.
  EXPECT_EQ(permsOf(*dir) & ~fs::perms(0022), fs::perms(0755) & ~fs::perms(0022));
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
