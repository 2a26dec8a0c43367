// The machine identifier on Windows: the installation's MachineGuid in the 64-bit registry view.
#include <windows.h>

#include <cwchar>
#include <string>

#include "common/strings.hpp"
#include "sysplatform/machineid/machine_id.hpp"

namespace kestrava::sysplatform::machineid {
namespace {

std::string narrow(const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

common::Result<std::string> protectedHex(std::string_view appID) {
  wchar_t value[128] = {};
  DWORD size = sizeof(value);
  // The 64-bit view: a 32-bit process would otherwise read a redirected key without the value.
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography",
                            L"MachineGuid", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value,
                            &size);
  if (rc != ERROR_SUCCESS) {
    return common::Fail("machine id not found: registry error " + std::to_string(rc));
  }
  const std::string raw = narrow(value, static_cast<int>(wcsnlen(value, 128)));
  std::string id(common::TrimSpace(raw));
  if (id.empty()) return common::Fail("machine id not found");
  return keyedMachineDigest(id, appID);
}

}  // namespace kestrava::sysplatform::machineid
