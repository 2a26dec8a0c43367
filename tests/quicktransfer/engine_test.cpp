// Engine start-up on the configuration folder, the setters' messages and change-callback rules,
// and the trusted-device list.
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/strings.hpp"
#include "quicktransfer/history/history_store.hpp"
#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Starts engines on throwaway configuration folders and checks what reaches memory, the settings
// file and the change callback. The fixture supplies a fixed host name, machine ID, clock and
// folders, so results do not depend on the machine. Setters leave the file to a writer thread, so
// a test calls Flush before comparing the file with encodeSettings. One writing engine holds a
// folder at a time, so a test closes or destroys it before starting the next one there, while a
// read-only open may run beside it.
const std::string kFP = std::string(8, '1') + std::string(56, 'a');
// A fixed value lets the tests tell whether DeviceID came from the machine or from elsewhere.
const std::string kMachineID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Keeps only the nine owner, group and other bits, so a set-group-ID bit inherited from a parent
// folder cannot upset the equality checks.
fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

class EngineTest : public ::testing::Test {
 protected:
  // Several of these lambdas capture the fixture and read tmp_ when called, so an engine built
  // from this environment must not outlive the test.
  EngineEnvironment env() {
    EngineEnvironment e;
    e.settings.hostName = [] { return common::Result<std::string>(std::string("host-1")); };
    e.settings.osName = "linux";
    e.settings.machineID = [] { return common::Result<std::string>(kMachineID); };
    e.settings.defaultReceiveDir = [this] {
      return common::Result<fs::path>(tmp_ / "home/Downloads/Kestrava");
    };
    e.settings.tempDir = [this] { return tmp_.path(); };
    // The engine shares this clock with the fixture, so a test can move the time the engine sees.
    e.clock = clock_;
    // Takes effect when StartEngine is given an empty path.
    e.defaultConfigDir = [this] { return common::Result<fs::path>(tmp_ / "user-config/Kestrava"); };
    // These tests run anywhere, so the engine sends no datagrams: no announcing, no PIN answers.
    e.discovery.enabled = false;
    e.pinPairPort = -1;
    return e;
  }

  // The callback counts into changes_, which is shared by all engines a test starts. A failed
  // start is recorded and gives null, so callers assert the pointer before using it.
  std::unique_ptr<Engine> start(const fs::path& dir) {
    auto engine = StartEngine(dir, [this] { ++changes_; }, nullptr, env());
    EXPECT_TRUE(engine.has_value()) << engine.error().Text();
    return engine ? std::move(*engine) : nullptr;
  }

  // Neither level exists in a fresh temporary folder, so a start has to create the parent as well.
  fs::path configDir() const { return tmp_ / "cfg/nested"; }

  TempDir tmp_;
  // Stands still until a test advances it, so recorded times can be compared exactly.
  std::shared_ptr<common::ManualClock> clock_ =
      std::make_shared<common::ManualClock>(1'700'000'000'000);
  // Atomic because the callback may run on a thread of the engine while the test reads the count.
  std::atomic<int> changes_{0};
};

TEST_F(EngineTest, StartCreatesPrivateFolderAndFiles) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->ConfigDir(), configDir());
  // There is no Flush before this: a successful start must already have left a file that matches
  // memory.
  EXPECT_EQ(ReadFile(engine->SettingsPath()), encodeSettings(engine->Settings()));
  EXPECT_EQ(engine->Settings().DeviceName, "host-1");
  EXPECT_NE(engine->Settings().DeviceID, kMachineID) << "an override folder does not use it";
  // Writing the initial settings does not count as a change.
  EXPECT_EQ(changes_, 0);

  ASSERT_TRUE(engine->Close()) << "one engine at a time holds the folder";
  auto again = start(configDir());
  ASSERT_TRUE(again);
  // The closed engine still answers for its identity and settings. Equal values show that the
  // second start read them back from the folder and did not generate new ones.
  EXPECT_EQ(again->Identity()->CertSHA256Hex(), engine->Identity()->CertSHA256Hex());
  EXPECT_EQ(again->Settings(), engine->Settings());
}

TEST_F(EngineTest, StartMakesTheFolderAndFilesPrivate) {
  if (const char* why = testsupport::NoPermissionBitsReason()) GTEST_SKIP() << why;
  // The engine is a temporary, destroyed at the end of this statement, so the checks below look at
  // what it leaves on disk.
  ASSERT_TRUE(start(configDir()));
  EXPECT_EQ(permsOf(configDir()), fs::perms::owner_all);
  // Read and write for the owner only, 0600, against 0700 for the folder, which also needs the
  // execute bit to be entered.
  const fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* name : {"desktop-settings.json", "quicktransfer-cert.pem",
                           "quicktransfer-key.pem"}) {
    EXPECT_EQ(permsOf(configDir() / name), privateFile) << name;
  }
}

TEST_F(EngineTest, DefaultFolderUsesMachineID) {
  // The empty path selects the default folder, and here DeviceID is the machine ID; a start on an
  // explicit folder gets a different one.
  auto engine = start(fs::path());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->ConfigDir(), tmp_ / "user-config/Kestrava");
  EXPECT_EQ(engine->Settings().DeviceID, kMachineID);
}

TEST_F(EngineTest, FolderThatCannotBeCreatedFailsStart) {
  // A regular file stands where a parent folder is needed. Unlike missing permissions, this stops
  // root too.
  WriteFile(tmp_ / "file", "x");
  auto engine = StartEngine(tmp_ / "file/cfg", nullptr, nullptr, env());
  ASSERT_FALSE(engine.has_value());
  // The message names the obstacle, the existing file, and not the folder that was asked for.
  EXPECT_EQ(engine.error().Text(), "mkdir " + (tmp_ / "file").string() + ": not a directory");
}

TEST_F(EngineTest, SetterValidationMessages) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  // A copy taken before the calls, so that a refused setter that still altered a field would show
  // at the end.
  const Settings before = engine->Settings();
  struct Row {
    std::function<common::Status()> call;
    const char* want;
  };
  // A name is judged after cleaning: blanks, dots and the backslash go, so the second name has
  // nothing left. Themes are case-sensitive, so "Dark" is refused where "dark" is accepted. A
  // fingerprint of 63 digits is one short of the required 64.
  const std::vector<Row> rows = {
      {[&] { return engine->SetDeviceName("  \t "); }, "device name cannot be empty"},
      {[&] { return engine->SetDeviceName(" ..\\ "); }, "device name cannot be empty"},
      {[&] { return engine->SetThemeMode("auto"); }, "invalid theme mode"},
      {[&] { return engine->SetThemeMode("Dark"); }, "invalid theme mode"},
      {[&] { return engine->TrustPeer(std::string(63, 'a'), "x", ""); },
       "invalid peer certificate SHA-256"},
      {[&] { return engine->TrustPeer("", "x", ""); }, "invalid peer certificate SHA-256"},
  };
  for (const Row& row : rows) {
    auto st = row.call();
    ASSERT_FALSE(st.has_value()) << row.want;
    EXPECT_EQ(st.error().Text(), row.want);
  }
  EXPECT_EQ(engine->Settings(), before) << "nothing changed";
  EXPECT_EQ(changes_, 0) << "refused changes are not reported";
}

TEST_F(EngineTest, SettersSaveAndReportChanges) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  struct Row {
    std::function<common::Status()> call;
    std::function<void(const Settings&)> check;
    // Callbacks expected from this one call, measured as a difference because the counter runs on
    // through the rows.
    int changes;
    const char* why;
  };
  const std::string newDir = (tmp_ / "in box").string();
  // Cleaning turns "  Work.PC  " into "WorkPC": the outer blanks and the dot are removed. The
  // receive folder is the one setter in this table that changes settings without a report, hence
  // its 0.
  const std::vector<Row> rows = {
      {[&] { return engine->SetDeviceName("  Work.PC  "); },
       [](const Settings& s) { EXPECT_EQ(s.DeviceName, "WorkPC"); }, 1, "device name"},
      {[&] { return engine->SetReceiveDir(newDir); },
       [&](const Settings& s) {
         EXPECT_EQ(s.ReceiveDir, newDir);
         EXPECT_TRUE(fs::is_directory(newDir));
       },
       0, "receive folder: created, not reported"},
      {[&] { return engine->SetTrustedAutoSave(false); },
       [](const Settings& s) { EXPECT_FALSE(s.TrustedAutoSave); }, 1, "auto-save"},
      {[&] { return engine->SetCloseToTray(false); },
       [](const Settings& s) { EXPECT_FALSE(s.CloseToTray); }, 1, "close to tray"},
      {[&] { return engine->SetThemeMode("dark"); },
       [](const Settings& s) { EXPECT_EQ(s.ThemeMode, "dark"); }, 1, "theme"},
  };
  for (const Row& row : rows) {
    const int before = changes_;
    auto st = row.call();
    ASSERT_TRUE(st.has_value()) << row.why << ": " << st.error().Text();
    // The file is written on the engine's writer thread.
    auto written = engine->Flush();
    ASSERT_TRUE(written.has_value()) << row.why << ": " << written.error().Text();
    row.check(engine->Settings());
    // Compared after Flush, so a callback that waits for the write to succeed is counted as well.
    EXPECT_EQ(changes_ - before, row.changes) << row.why;
    EXPECT_EQ(ReadFile(engine->SettingsPath()), encodeSettings(engine->Settings())) << row.why;
  }
  // Destroying the engine lets go of the folder; otherwise the next start would be refused. The
  // values checked afterwards can then only come from disk.
  engine.reset();
  auto reopened = start(configDir());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->Settings().DeviceName, "WorkPC");
  EXPECT_EQ(reopened->Settings().ThemeMode, "dark");
}

TEST_F(EngineTest, FailedWriteKeepsMemoryAndFollowsTheCallbackRule) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  // A folder where the temporary file goes makes every write fail, even for root.
  fs::create_directory(engine->SettingsPath().string() + ".tmp");
  struct Row {
    std::function<common::Status()> call;
    // The device name is reported only once it is saved, so a failed write gives 0; the other
    // setters report the change whether or not it reaches the disk.
    int changes;
    const char* why;
  };
  const std::vector<Row> rows = {
      {[&] { return engine->SetDeviceName("Renamed"); }, 0, "device name: only on success"},
      {[&] { return engine->SetCloseToTray(false); }, 1, "close to tray: also on failure"},
      {[&] { return engine->SetTrustedAutoSave(false); }, 1, "auto-save: also on failure"},
      {[&] { return engine->SetThemeMode("light"); }, 1, "theme: also on failure"},
      {[&] { return engine->TrustPeer(kFP, "P", ""); }, 1, "trust: also on failure"},
      {[&] { return engine->UntrustPeer(kFP); }, 1, "untrust: also on failure"},
  };
  for (const Row& row : rows) {
    const int before = changes_;
    // The setter takes the change; the write that fails is reported by Flush and an event.
    auto st = row.call();
    ASSERT_TRUE(st.has_value()) << row.why;
    // The setter's own success was checked first; this result belongs to the write that followed
    // it.
    st = engine->Flush();
    EXPECT_FALSE(st.has_value()) << row.why;
    EXPECT_EQ(changes_ - before, row.changes) << row.why;
    const auto events = engine->TakeEvents();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const EngineEvent& e) {
      return std::holds_alternative<SettingsSaveFailed>(e);
    })) << row.why;
  }
  // Memory and disk now differ: even the device name, whose change was never reported, is kept in
  // memory.
  const Settings s = engine->Settings();
  EXPECT_EQ(s.DeviceName, "Renamed") << "the memory copy keeps the change";
  EXPECT_FALSE(s.CloseToTray);
  EXPECT_EQ(s.ThemeMode, "light");
}

TEST_F(EngineTest, TrustPeerTwiceKeepsFirstTimeAndPlatform) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  // The fingerprint is stored trimmed and in lower case and the platform trimmed, so the later
  // calls with plain kFP meet the same entry.
  ASSERT_TRUE(engine->TrustPeer(" " + common::ToUpperASCII(kFP) + " ", " Phone ", " android "));
  // Taken before the clock moves, since the entry must keep the time of the first call.
  const std::int64_t firstAt = clock_->NowMilli();
  clock_->Advance(1h);
  ASSERT_TRUE(engine->TrustPeer(kFP, "", ""));
  auto peers = engine->TrustedPeers();
  ASSERT_EQ(peers.size(), 1u);
  // The empty name does not keep "Phone" but falls back to the first eight digits of the
  // fingerprint, "11111111". The empty platform leaves "android", and the time stays although an
  // hour has passed.
  EXPECT_EQ(peers[0], (TrustedPeer{kFP, "11111111", "android", firstAt}));
  ASSERT_TRUE(engine->TrustPeer(kFP, "Tablet", "ios"));
  // Values that are not empty replace both name and platform; the time still stays.
  EXPECT_EQ(engine->TrustedPeers()[0], (TrustedPeer{kFP, "Tablet", "ios", firstAt}));

  const std::string other(64, 'f');
  ASSERT_TRUE(engine->TrustPeer(other, "Other", ""));
  peers = engine->TrustedPeers();
  ASSERT_EQ(peers.size(), 2u);
  // A new peer goes to the end of the list and gets the current time, one hour after the first.
  EXPECT_EQ(peers[1], (TrustedPeer{other, "Other", "", clock_->NowMilli()}));
  // Four TrustPeer calls give four reports, repeats for a known peer included. The count is read
  // before Flush, so the report does not wait for the write.
  EXPECT_EQ(changes_, 4);
  ASSERT_TRUE(engine->Flush()) << "written on the engine's writer thread";
  EXPECT_EQ(ReadFile(engine->SettingsPath()), encodeSettings(engine->Settings()));
}

TEST_F(EngineTest, IsPeerTrustedNormalises) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->TrustPeer(kFP, "P", ""));
  EXPECT_TRUE(engine->IsPeerTrusted(kFP));
  // The lookup cleans its argument as TrustPeer does: tab and blank are trimmed and case is
  // ignored.
  EXPECT_TRUE(engine->IsPeerTrusted("\t" + common::ToUpperASCII(kFP) + " "));
  EXPECT_FALSE(engine->IsPeerTrusted(std::string(64, 'f')));
  // Drops the first digit; the remaining 63 must not match, although they agree with the end of
  // the stored value.
  EXPECT_FALSE(engine->IsPeerTrusted(kFP.substr(1)));
}

TEST_F(EngineTest, UntrustRemovesEveryCopyAndAlwaysReports) {
  // The file is written before the start because TrustPeer updates a known entry and so would not
  // produce the duplicate needed here.
  fs::create_directories(configDir());
  WriteFile(configDir() / "desktop-settings.json",
            R"({"trustedPeers": [{"certSha256": ")" + kFP + R"(", "name": "a"},
                                 {"certSha256": ")" + std::string(64, 'b') + R"(", "name": "b"},
                                 {"certSha256": ")" + kFP + R"(", "name": "c"}]})");
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  // Loading keeps the duplicate, so the list has three entries for two fingerprints.
  ASSERT_EQ(engine->TrustedPeers().size(), 3u);
  // One call removes both "a" and "c", which takes the list from three to one, and gives a single
  // report.
  ASSERT_TRUE(engine->UntrustPeer(" " + common::ToUpperASCII(kFP)));
  auto peers = engine->TrustedPeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].Name, "b");
  EXPECT_EQ(changes_, 1);
  // Unlike TrustPeer, this accepts a malformed fingerprint and simply finds nothing to remove.
  ASSERT_TRUE(engine->UntrustPeer("not a fingerprint"));
  EXPECT_EQ(changes_, 2) << "removing nothing still reports";
}

TEST_F(EngineTest, OpenConfigOnlyAndCloseTwice) {
  auto engine = OpenConfigOnly(configDir(), nullptr, env());
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ((*engine)->Identity()->CertSHA256Hex().size(), 64u);
  EXPECT_TRUE((*engine)->Close().has_value());
  // Closing again succeeds too, so an explicit Close may be repeated.
  EXPECT_TRUE((*engine)->Close().has_value());
}

TEST_F(EngineTest, OneEngineHoldsTheFolderAndReadersStillRead) {
  auto first = start(configDir());
  ASSERT_TRUE(first);
  // The wording is checked once here, and the same string is then expected from both refused
  // opens.
  const std::string inUse = ConfigInUseMessage(configDir());
  EXPECT_EQ(inUse, "configuration folder " + configDir().string() +
                       " is in use by another running Kestrava Quick Transfer");
  auto second = StartEngine(configDir(), nullptr, nullptr, env());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), inUse);
  auto configOnly = OpenConfigOnly(configDir(), nullptr, env());
  ASSERT_FALSE(configOnly.has_value());
  EXPECT_EQ(configOnly.error().Text(), inUse) << "a writer without services is refused too";

  // An active record as a crash would leave it: a reader neither recovers nor rewrites it.
  const std::string historyText = R"([
  {
    "id": "r1",
    "peerName": "Pixel",
    "state": "RUNNING",
    "confirmedBytes": 5,
    "totalBytes": 10,
    "updatedAtMilli": 1700000000000
  }
])";
  // Written after the first engine has started, so it is not recovered by that engine and is still
  // there for the reader and for the next start.
  WriteFile(configDir() / std::string(kHistoryFileName), historyText);
  const std::string settingsText = ReadFile(first->SettingsPath());
  auto reader = OpenConfigReadOnly(configDir(), env());
  ASSERT_TRUE(reader.has_value()) << reader.error().Text();
  EXPECT_EQ((*reader)->Identity()->CertSHA256Hex(), first->Identity()->CertSHA256Hex());
  EXPECT_EQ((*reader)->Settings().DeviceID, first->Settings().DeviceID);
  ASSERT_EQ((*reader)->HistoryRecords().size(), 1u);
  // The reader shows the state as stored; only a writing start turns it into kInterrupted, as
  // checked at the end.
  EXPECT_EQ((*reader)->HistoryRecords()[0].State, HistoryState::kRunning);
  auto refused = (*reader)->SetThemeMode("dark");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "configuration is open read-only");
  (*reader)->EmptyTrash();
  // The refused EmptyTrash is reported as an event, while the refused setter returned its error
  // directly and added no event, hence exactly one.
  const auto events = (*reader)->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  const auto* trash = std::get_if<HistoryChanged>(&events[0]);
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(trash->operation, "EmptyTrash");
  EXPECT_EQ(trash->error, "configuration is open read-only");
  (*reader).reset();
  // Compared after the reader is destroyed, so a write made while closing would be caught as well.
  EXPECT_EQ(ReadFile(configDir() / std::string(kHistoryFileName)), historyText);
  EXPECT_EQ(ReadFile(first->SettingsPath()), settingsText);

  // Closing lets the folder go; the next engine recovers what the crash left.
  ASSERT_TRUE(first->Close());
  // Possible only now that the first engine is closed; this start opens the folder for writing and
  // recovers the planted record.
  auto next = start(configDir());
  ASSERT_TRUE(next);
  ASSERT_EQ(next->HistoryRecords().size(), 1u);
  EXPECT_EQ(next->HistoryRecords()[0].State, HistoryState::kInterrupted);
}

TEST_F(EngineTest, HistoryChangesRunOnTheWriterAndReportTheirOutcome) {
  auto engine = start(configDir());
  ASSERT_TRUE(engine);
  engine->DeleteOrTrash("no-such-record");
  engine->EmptyTrash();
  engine->Restore("no-such-record");
  ASSERT_TRUE(engine->Flush());
  std::vector<std::string> seen;
  for (const auto& e : engine->TakeEvents()) {
    if (const auto* h = std::get_if<HistoryChanged>(&e)) {
      // Flattens an event into one string, such as "EmptyTrash() ok": the ID is empty there, and
      // "trashed " appears only when the flag is set.
      seen.push_back(h->operation + "(" + h->id + ") " + (h->trashed ? "trashed " : "") +
                     (h->error.empty() ? "ok" : h->error));
    }
  }
  // An unknown ID is not an error: the operation ends "ok" without the trashed mark. The outcomes
  // come in the order of the calls.
  EXPECT_EQ(seen, (std::vector<std::string>{"DeleteOrTrash(no-such-record) ok", "EmptyTrash() ok",
                                            "Restore(no-such-record) ok"}));
}

}  // namespace
}  // namespace kestrava::quicktransfer
