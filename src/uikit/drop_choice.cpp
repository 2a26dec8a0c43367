// The drop zone's choice between files and text.
#include "uikit/drop_choice.hpp"

namespace kestrava::uikit {

DropResult ResolveDrop(std::vector<std::string> filePaths, std::string_view plainText) {
  if (!filePaths.empty()) return {std::move(filePaths), {}, true};
  if (!plainText.empty()) return {{}, std::string(plainText), true};
  return {};
}

}  // namespace kestrava::uikit
