// Host name on Linux via uname(2).
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "sysplatform/machineid/host_name.hpp"

namespace kestrava::sysplatform::machineid {

// Takes the host name from the kernel's node name on each call, failing with errno's text; the
// system name is a constant.
common::Result<std::string> HostName() {
  struct utsname u {};
  if (::uname(&u) != 0) return common::Fail(std::string("uname: ") + std::strerror(errno));
  return std::string(u.nodename);
}

std::string OperatingSystemName() { return "linux"; }

}  // namespace kestrava::sysplatform::machineid
