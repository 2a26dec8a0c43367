// The settings file: its exact form, the defaults, and every merge rule applied at start.
#include "quicktransfer/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quicktransfer/wire/patterns.hpp"
#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kMachineID = "0123abcd-4567-89ef-0123-456789abcdef";
// 64 lower-case characters, the form in which fingerprints are stored. Its first eight,
// "abcccccc", serve as the name of a peer that has none.
const std::string kFP = "ab" + std::string(62, 'c');
const std::string kFP2 = std::string(64, 'e');

// A platform whose answers the test chooses.
struct FakePlatform {
  // Each instance has its own folder, so a table row that makes a new one starts without a
  // settings file.
  TempDir dir;
  common::Result<std::string> host = std::string("desk-7");
  std::string os = "linux";
  common::Result<std::string> machineID = kMachineID;
  bool receiveDirFails = false;

  // The callbacks read the fields through this object when they are called, so it must outlive the
  // environment. The system name is copied here, so a test has to set os before loading.
  SettingsEnvironment env() {
    SettingsEnvironment e;
    e.hostName = [this] { return host; };
    e.osName = os;
    e.machineID = [this] { return machineID; };
    // The return type is spelled out because the two branches return different types, an error and
    // a path, and both must convert to the same result.
    e.defaultReceiveDir = [this]() -> common::Result<fs::path> {
      if (receiveDirFails) return common::Fail("no home");
      return dir / "home/Downloads/Kestrava";
    };
    e.tempDir = [this] { return dir / "tmp"; };
    return e;
  }
  fs::path settingsPath() const { return dir / "desktop-settings.json"; }
  // Goes through the real load, which also writes the merged settings back. By default the machine
  // id is ignored, so the id comes from the file or is made at random.
  Settings load(bool useMachineID = false) {
    return loadOrInitSettings(settingsPath(), useMachineID, env());
  }
};

// Pins the file byte for byte: key order, two-space indents, escaped quotes and no newline at the
// end. The second peer shows that an empty platform is left out, while a negative time is written
// as it stands.
TEST(Settings, EncodedFileForm) {
  Settings s;
  s.DeviceID = "id-1";
  s.DeviceName = "Desk \"7\"";
  s.ReceiveDir = "/home/u/Downloads/Kestrava";
  s.TrustedAutoSave = false;
  s.TrustedPeers = {{kFP, "Phone", "android", 1700000000000},
                    {kFP2, "eeeeeeee", "", -5}};
  s.CloseToTray = true;
  s.ThemeMode = "dark";
  EXPECT_EQ(encodeSettings(s),
            "{\n"
            "  \"deviceId\": \"id-1\",\n"
            "  \"deviceName\": \"Desk \\\"7\\\"\",\n"
            "  \"receiveDir\": \"/home/u/Downloads/Kestrava\",\n"
            "  \"trustedAutoSave\": false,\n"
            "  \"trustedPeers\": [\n"
            "    {\n"
            "      \"certSha256\": \"" + kFP + "\",\n"
            "      \"name\": \"Phone\",\n"
            "      \"platform\": \"android\",\n"
            "      \"addedAtMilli\": 1700000000000\n"
            "    },\n"
            "    {\n"
            "      \"certSha256\": \"" + kFP2 + "\",\n"
            "      \"name\": \"eeeeeeee\",\n"
            "      \"addedAtMilli\": -5\n"
            "    }\n"
            "  ],\n"
            "  \"closeToTray\": true,\n"
            "  \"themeMode\": \"dark\"\n"
            "}");
}

// With no file, each value comes from its default and is saved at once. An empty list of trusted
// peers leaves its key out of the file altogether. The second load matters because a random id
// that was not saved would change at every start.
TEST(Settings, FirstStartWritesDefaults) {
  FakePlatform p;
  Settings s = p.load(/*useMachineID=*/false);
  EXPECT_TRUE(IsCanonicalUUID(s.DeviceID)) << s.DeviceID;
  EXPECT_EQ(s.DeviceName, "desk-7");
  EXPECT_EQ(s.ReceiveDir, (p.dir / "home/Downloads/Kestrava").string());
  EXPECT_TRUE(s.TrustedAutoSave);
  EXPECT_TRUE(s.TrustedPeers.empty());
  EXPECT_TRUE(s.CloseToTray);
  EXPECT_EQ(s.ThemeMode, "system");
  EXPECT_EQ(ReadFile(p.settingsPath()), encodeSettings(s));
  EXPECT_EQ(ReadFile(p.settingsPath()).find("trustedPeers"), std::string::npos);
  EXPECT_EQ(p.load(false).DeviceID, s.DeviceID) << "the random id is kept in the file";
}

TEST(Settings, FirstStartWritesAPrivateFile) {
  if (const char* why = testsupport::NoPermissionBitsReason()) GTEST_SKIP() << why;
  FakePlatform p;
  p.load(/*useMachineID=*/false);
  // The mask keeps only the read, write and execute bits, so the check asks for exactly owner read
  // and write, with nothing for group or others.
  EXPECT_EQ(fs::status(p.settingsPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The temporary folder is used as it is, with no subfolder added.
TEST(Settings, ReceiveDirFallsBackToTemp) {
  FakePlatform p;
  p.receiveDirFails = true;
  EXPECT_EQ(p.load().ReceiveDir, (p.dir / "tmp").string());
}

// The steps run in order: cut a ".local" ending, use the system's name if nothing but blanks is
// left, then sanitise. ".local" is therefore empty after the cut and gives "Kestrava Linux". Two
// control characters are not blank, so they get past that step, are removed by the sanitiser and
// end at the last fallback, "Kestrava Desktop".
TEST(Settings, DefaultDeviceNameFromHost) {
  struct Row {
    common::Result<std::string> host;
    std::string os;
    std::string want;
    const char* why;
  };
  const std::vector<Row> rows = {
      {std::string("DESKTOP-1.local"), "windows", "DESKTOP-1", ".local cut"},
      {std::string("a.local"), "linux", "a", "shortest name with the suffix"},
      {std::string(".local"), "linux", "Kestrava Linux", "nothing left"},
      {std::string("box.LOCAL"), "linux", "boxLOCAL", "suffix case must match; dot dropped"},
      {std::string("   "), "windows", "Kestrava Windows", "blank host on Windows"},
      {std::string(" \t "), "linux", "Kestrava Linux", "blank host on Linux"},
      {common::Fail("no host"), "linux", "Kestrava Linux", "error counts as empty"},
      {std::string("my.pc.example"), "linux", "mypcexample", "sanitised"},
      {std::string("\x01\x02"), "linux", "Kestrava Desktop", "nothing survives: fallback"},
  };
  for (const Row& row : rows) {
    FakePlatform p;
    p.host = row.host;
    p.os = row.os;
    EXPECT_EQ(defaultDeviceName(p.env()), row.want) << row.why;
  }
}

// Each row gives a file and checks one rule for its values. A missing, blank or unknown value
// falls back to its own default, but a value of the wrong type discards the whole file, even a
// valid theme beside it.
TEST(Settings, MergeRules) {
  // The same fingerprint as kFP in upper case. The peers row also pads it with blanks, so it must
  // be trimmed and lower-cased to match.
  const std::string upper = "AB" + std::string(62, 'C');
  struct Row {
    std::string file;
    std::function<void(const Settings&)> check;
    const char* why;
  };
  const std::vector<Row> rows = {
      {R"({"trustedAutoSave": false})", [](const Settings& s) { EXPECT_FALSE(s.TrustedAutoSave); },
       "trustedAutoSave false kept"},
      {R"({"deviceName": "x"})", [](const Settings& s) { EXPECT_TRUE(s.TrustedAutoSave); },
       "trustedAutoSave missing: true"},
      {R"({"closeToTray": false})", [](const Settings& s) { EXPECT_FALSE(s.CloseToTray); },
       "closeToTray false kept"},
      {R"({})", [](const Settings& s) { EXPECT_TRUE(s.CloseToTray); }, "closeToTray missing"},
      {R"({"themeMode": "light"})", [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "light"); },
       "theme light"},
      {R"({"themeMode": "Dark"})", [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "system"); },
       "theme differing in case"},
      {R"({"themeMode": "auto"})", [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "system"); },
       "theme unknown word"},
      {R"({"deviceName": "  My.PC  "})",
       [](const Settings& s) { EXPECT_EQ(s.DeviceName, "MyPC"); }, "name trimmed and sanitised"},
      {R"({"deviceName": "   "})", [](const Settings& s) { EXPECT_EQ(s.DeviceName, "desk-7"); },
       "blank name: default"},
      {R"({"deviceName": "..."})", [](const Settings& s) { EXPECT_EQ(s.DeviceName, "desk-7"); },
       "name that sanitises away: host-name fallback"},
      {R"({"receiveDir": " /data/in "})",
       [](const Settings& s) { EXPECT_EQ(s.ReceiveDir, " /data/in "); }, "folder as written"},
      {R"({"receiveDir": "  "})",
       [](const Settings& s) { EXPECT_TRUE(s.ReceiveDir.ends_with("Downloads/Kestrava")); },
       "blank folder: default"},
      {R"({"deviceId": "file-id"})", [](const Settings& s) { EXPECT_EQ(s.DeviceID, "file-id"); },
       "file id without machine id"},
      {R"({"trustedPeers": [{"certSha256": " )" + upper + R"( ", "name": "", "platform": " ios ", "addedAtMilli": 42},
                            {"certSha256": ")" + std::string(63, 'a') + R"(", "name": "short"},
                            {"certSha256": ")" + kFP2 + R"(", "name": " Tab "},
                            {"certSha256": ")" + kFP2 + R"(", "name": "dup"}]})",
       [](const Settings& s) {
         // Four peers go in and three come out: the one with 63 characters is dropped. The size is
         // asserted first because the lines below index the list.
         ASSERT_EQ(s.TrustedPeers.size(), 3u);
         // The empty name becomes the first eight characters of the normalised fingerprint, and
         // the blanks around "ios" are gone.
         EXPECT_EQ(s.TrustedPeers[0], (TrustedPeer{kFP, "abcccccc", "ios", 42}));
         // A peer without platform or time gets an empty text and 0, and is still kept.
         EXPECT_EQ(s.TrustedPeers[1], (TrustedPeer{kFP2, "Tab", "", 0}));
         EXPECT_EQ(s.TrustedPeers[2].Name, "dup") << "duplicates are not merged";
       },
       "trusted peers normalised, bad fingerprint dropped, order kept"},
      {R"({"trustedAutoSave": "no", "themeMode": "dark"})",
       [](const Settings& s) {
         EXPECT_TRUE(s.TrustedAutoSave);
         EXPECT_EQ(s.ThemeMode, "system");
       },
       "a wrongly typed value: whole file ignored"},
      {R"({"themeMode": "dark", "unknown": [1, 2]})",
       [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "dark"); }, "unknown keys ignored"},
      {"not json at all", [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "system"); },
       "not JSON: defaults"},
      {R"([1, 2])", [](const Settings& s) { EXPECT_TRUE(s.TrustedPeers.empty()); },
       "not an object: defaults"},
  };
  for (const Row& row : rows) {
    FakePlatform p;
    WriteFile(p.settingsPath(), row.file);
    Settings s = p.load(false);
    row.check(s);
    // The merged record is what the file now holds.
    EXPECT_EQ(ReadFile(p.settingsPath()), encodeSettings(s)) << row.why;
    // The check functions do not know which row they serve, so the first failure adds the row's
    // description and stops, before later rows can blur it.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "row: " << row.why;
      return;
    }
  }
}

// The text breaks off before its closing brace, so it cannot be parsed, even though it holds a
// complete peer. Loading then rewrites the file with defaults, and the fingerprint is gone from
// disk as well as from memory.
TEST(Settings, NonJSONFileLosesItsTrustedPeers) {
  FakePlatform p;
  WriteFile(p.settingsPath(),
            R"({"trustedPeers": [{"certSha256": ")" + kFP + R"(", "name": "x"}], )");
  Settings s = p.load();
  EXPECT_TRUE(s.TrustedPeers.empty());
  EXPECT_EQ(ReadFile(p.settingsPath()).find(kFP), std::string::npos);
}

// The machine id is used only if it is asked for, available and not empty; in the other rows the
// id in the file stays.
TEST(Settings, MachineIDWinsOverTheFile) {
  struct Row {
    bool useMachineID;
    common::Result<std::string> machineID;
    std::string want;
    const char* why;
  };
  const std::vector<Row> rows = {
      {true, kMachineID, kMachineID, "machine id replaces the file's id"},
      {false, kMachineID, "file-id", "override folder: the file's id"},
      {true, common::Fail("none"), "file-id", "machine id unavailable: the file's id"},
      {true, std::string(), "file-id", "empty machine id: the file's id"},
  };
  for (const Row& row : rows) {
    FakePlatform p;
    p.machineID = row.machineID;
    WriteFile(p.settingsPath(), R"({"deviceId": "file-id"})");
    EXPECT_EQ(p.load(row.useMachineID).DeviceID, row.want) << row.why;
    // The chosen id is also written back, so a machine id takes the place of the old one in the
    // file.
    EXPECT_NE(ReadFile(p.settingsPath()).find("\"deviceId\": \"" + row.want + "\""),
              std::string::npos)
        << row.why;
  }
}

// Neither source of an id exists here, so loading must still produce a well-formed one.
TEST(Settings, NoMachineIDAndNoFileGivesRandomUUID) {
  FakePlatform p;
  p.machineID = common::Fail("none");
  EXPECT_TRUE(IsCanonicalUUID(p.load(true).DeviceID));
}

// A save writes a neighbouring ".tmp" file and then puts it in place of the settings, so a failed
// write cannot damage the old file. After a success no temporary file may be left behind.
TEST(Settings, SaveReplacesViaTemporaryFile) {
  FakePlatform p;
  Settings s;
  s.DeviceID = "x";
  ASSERT_TRUE(saveSettingsFile(p.settingsPath(), s).has_value());
  EXPECT_FALSE(fs::exists(p.settingsPath().string() + ".tmp"));
  EXPECT_EQ(ReadFile(p.settingsPath()), encodeSettings(s));
  EXPECT_FALSE(ReadFile(p.settingsPath()).ends_with("\n"));
  // A folder standing where the temporary file goes makes the write fail and leaves the file.
  fs::create_directory(p.settingsPath().string() + ".tmp");
  // A new id tells the two saves apart: if "x" is still in the file afterwards, the failed save
  // did not touch it.
  s.DeviceID = "y";
  EXPECT_FALSE(saveSettingsFile(p.settingsPath(), s).has_value());
  EXPECT_NE(ReadFile(p.settingsPath()).find("\"x\""), std::string::npos);
}

}  // namespace
}  // namespace kestrava::quicktransfer
