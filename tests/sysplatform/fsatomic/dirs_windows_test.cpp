// The per-user folders on Windows: the roaming application-data known folder and the profile's
// Downloads, checked against the folders the system names in the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sysplatform/fsatomic/dirs.hpp"
#include "sysplatform/fsatomic/file_stat.hpp"

namespace kestrava::sysplatform::fsatomic {
namespace {

namespace fs = std::filesystem;

// The system sets these for every process; the known-folder lookup must agree with them.
fs::path fromEnvironment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value == nullptr ? fs::path() : fs::path(value);
}

TEST(AppConfigDir, IsTheRoamingApplicationDataFolder) {
  const fs::path appData = fromEnvironment(L"APPDATA");
  ASSERT_FALSE(appData.empty()) << "APPDATA is not set";
  // A name outside ASCII shows that the UTF-8 folder name reaches the system as the same text.
  const std::string app = "Kestrava Test \xC3\x9C\xE2\x82\xAC";
  auto dir = AppConfigDir(app);
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(PathToUTF8(dir->lexically_normal()),
            PathToUTF8((appData / L"Kestrava Test \u00DC\u20AC").lexically_normal()));
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(*AppConfigDir(app), *dir) << "second call, same folder";
  fs::remove(*dir);
}

TEST(DefaultReceiveDir, IsDownloadsInTheProfile) {
  const fs::path profile = fromEnvironment(L"USERPROFILE");
  ASSERT_FALSE(profile.empty()) << "USERPROFILE is not set";
  auto dir = DefaultReceiveDir("Kestrava Test");
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(PathToUTF8(dir->lexically_normal()),
            PathToUTF8((profile / "Downloads" / "Kestrava Test").lexically_normal()));
  EXPECT_TRUE(fs::is_directory(*dir));
  fs::remove(*dir);
}

}  // namespace
}  // namespace kestrava::sysplatform::fsatomic
