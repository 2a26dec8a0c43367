// Host and port as one text.
#include "common/host_port.hpp"


namespace kestrava::common {

std::string FormatHostPort(std::string_view host, int port) {
  const bool bare6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string out;
  if (bare6) out += '[';
  out += host;
  if (bare6) out += ']';
  return out + ':' + std::to_string(port);
}

}  // namespace kestrava::common
