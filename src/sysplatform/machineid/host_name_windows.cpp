// Host name on Windows: the DNS host name of the computer, converted to UTF-8.
#include <windows.h>

#include <string>

#include "sysplatform/machineid/host_name.hpp"

namespace kestrava::sysplatform::machineid {

// Reads the host name with size-then-fill calls, once for the UTF-16 text and once for its UTF-8
// form.
common::Result<std::string> HostName() {
  DWORD len = 0;
  // This call is expected to fail; it only sets len to the needed size, terminator included.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &len);
  if (len == 0) return common::Fail("host name unavailable");
  std::wstring name(len, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &len)) {
    return common::Fail("host name unavailable: error " + std::to_string(GetLastError()));
  }
  // On success len no longer counts the terminator, so this cuts the trailing null off before
  // conversion.
  name.resize(len);
  int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::string OperatingSystemName() { return "windows"; }

}  // namespace kestrava::sysplatform::machineid
