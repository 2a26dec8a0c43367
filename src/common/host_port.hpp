// "host:port" as URLs, Host headers and peer names write it: an IPv6 literal goes in brackets
// ("[fe80::1]:8080"), so that its own colons are never read as the port's.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::common {

std::string FormatHostPort(std::string_view host, int port);

}  // namespace kestrava::common
