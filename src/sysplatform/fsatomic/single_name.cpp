// Single-component name check.
#include "sysplatform/fsatomic/single_name.hpp"

#include "common/utf8.hpp"
#include "sysplatform/fsatomic/fs_errors.hpp"

namespace kestrava::sysplatform::fsatomic {

common::Status ValidateSingleName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
      !common::ValidUTF8(name) || name.back() == '.' || name.back() == ' ') {
    return common::Fail(kErrInvalidTargetName);
  }
  // Every forbidden character is ASCII, so a byte scan of valid UTF-8 finds exactly them.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
      return common::Fail(kErrInvalidTargetName);
    }
  }
  return common::Ok();
}

}  // namespace kestrava::sysplatform::fsatomic
