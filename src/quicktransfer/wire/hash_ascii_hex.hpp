// SHA-256 of a text as 64 lower-case hex digits: the only form in which tokens are kept.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::quicktransfer {

std::string hashASCIIHex(std::string_view text);

}  // namespace kestrava::quicktransfer
