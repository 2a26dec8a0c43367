// The Windows half of the machine identifier: the installation's MachineGuid keyed by the
// application id, and the error when the registry holds none.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "support/platform.hpp"
#include "sysplatform/machineid/host_name.hpp"
#include "sysplatform/machineid/machine_id.hpp"

namespace kestrava::sysplatform::machineid {
namespace {

// Checks ProtectedID against a separate registry read: readMachineGuid fetches the value, and the
// test keys and formats it itself before comparing. The last test deletes the value, so it runs
// only under Wine and puts the value back before checking the answer. Reading and opening both ask
// for the 64-bit registry view, so a 32-bit build works on the same value.
constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr const wchar_t* kValue = L"MachineGuid";

// Gives nullopt when the value is missing, is not a string or does not fit the buffer.
std::optional<std::wstring> readMachineGuid() {
  wchar_t value[128] = {};
  // The registry counts in bytes, so this is 256 for 128 two-byte characters.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                   value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

// Narrows unit by unit, which keeps the text intact only for ASCII, such as the hex digits and
// hyphens of a GUID.
std::string ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(OperatingSystemName, IsWindows) { EXPECT_EQ(OperatingSystemName(), "windows"); }

TEST(ProtectedID, IsTheKeyedDigestOfMachineGuid) {
  const auto guid = readMachineGuid();
  ASSERT_TRUE(guid.has_value()) << "no MachineGuid in the registry";
  auto got = ProtectedID("com.kestrava.desktop");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, *formatUUIDFromHex(*keyedMachineDigest(ascii(*guid), "com.kestrava.desktop")));
  EXPECT_EQ(got->find(ascii(*guid).substr(0, 8)), std::string::npos) << "the GUID shows through";
}

TEST(ProtectedID, MissingMachineGuidIsAnErrorForTheCallerToReplace) {
  // Taking the value away changes the computer's registry: only in Wine's throw-away prefix.
  if (!testsupport::UnderWine()) {
    GTEST_SKIP() << "would remove this computer's MachineGuid; runs under Wine only";
  }
  // Read before the deletion, since this copy is what the value is restored from.
  const auto guid = readMachineGuid();
  ASSERT_TRUE(guid.has_value());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, kValue), ERROR_SUCCESS);
  // The answer is only stored here and checked once the value is back: a failing ASSERT leaves the
  // test at once and would skip the restore.
  auto got = ProtectedID("com.kestrava.desktop");
  // A REG_SZ size is in bytes and includes the final null: 36 characters give 37 * 2 = 74.
  const auto bytes = static_cast<DWORD>((guid->size() + 1) * sizeof(wchar_t));
  const LSTATUS restored =
      RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(guid->c_str()), bytes);
  RegCloseKey(key);
  ASSERT_EQ(restored, ERROR_SUCCESS);
  ASSERT_FALSE(got.has_value());
  // Error 2 is ERROR_FILE_NOT_FOUND, which the registry also returns for a missing value.
  EXPECT_EQ(got.error().Text(), "machine id not found: registry error 2");
  EXPECT_EQ(readMachineGuid(), guid);
}

}  // namespace
}  // namespace kestrava::sysplatform::machineid
