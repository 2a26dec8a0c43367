// The persisted settings record, its JSON file form, and the start-up merge of the file over
// the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::string_view kSettingsFileName = "desktop-settings.json";
inline constexpr std::string_view kAppFolderName = "Kestrava";
inline constexpr std::string_view kAppID = "com.kestrava.desktop";

// A device the user trusts, known by its certificate fingerprint.
struct TrustedPeer {
  std::string CertSHA256;  // 64 lower-case hex digits
  std::string Name;        // never empty: falls back to the fingerprint's first 8 digits
  std::string Platform;    // may be empty
  std::int64_t AddedAtMilli = 0;

  bool operator==(const TrustedPeer&) const = default;
};

struct Settings {
  std::string DeviceID;
  std::string DeviceName;
  std::string ReceiveDir;  // UTF-8 path text
  bool TrustedAutoSave = true;
  std::vector<TrustedPeer> TrustedPeers;
  bool CloseToTray = true;
  std::string ThemeMode = "system";

  bool operator==(const Settings&) const = default;
};

// "system", "light" or "dark", exactly.
bool IsThemeMode(std::string_view mode);

// Whether `certSha256` (any case, surrounding blanks ignored) is among the trusted devices of
// `settings`: the engine's IsPeerTrusted, for a front end that holds the settings of its last
// SettingsChanged.
bool IsTrustedIn(const Settings& settings, std::string_view certSha256);

// What loading the settings asks of the platform. The engine fills it from the real system;
// tests give their own answers.
struct SettingsEnvironment {
  std::function<common::Result<std::string>()> hostName;
  std::string osName;  // lower case: "linux", "windows"
  // The protected machine identifier in UUID form; asked only when the machine id is used.
  std::function<common::Result<std::string>()> machineID;
  // Creates and returns the default receive folder.
  std::function<common::Result<std::filesystem::path>()> defaultReceiveDir;
  std::function<std::filesystem::path()> tempDir;
};

SettingsEnvironment PlatformSettingsEnvironment();

// The device name derived from the host name: ".local" cut off, "Kestrava <OS>" when blank,
// then the instance-name rule with fallback "Kestrava Desktop".
std::string defaultDeviceName(const SettingsEnvironment& env);

// A trusted peer as it may be stored: fingerprint trimmed and lower-cased (nothing when it is
// then not 64 hex digits), name trimmed with the 8-digit fallback, platform trimmed.
std::optional<TrustedPeer> normaliseTrustedPeer(const TrustedPeer& peer);

// The file's exact bytes: two-space indentation, keys in record order, "trustedPeers" and
// "platform" left out when empty, no trailing newline.
std::string encodeSettings(const Settings& settings);

// Loads the settings file merged over the defaults and writes the result back at once (a write
// failure is ignored). Never fails: an unreadable or undecodable file yields the defaults.
Settings loadOrInitSettings(const std::filesystem::path& path, bool useMachineID,
                            const SettingsEnvironment& env, bool rewrite = true);

// Writes the file via a ".tmp" sibling (permission 0600), flushed and renamed over the target.
common::Status saveSettingsFile(const std::filesystem::path& path, const Settings& settings);

}  // namespace kestrava::quicktransfer
