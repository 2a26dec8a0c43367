// What a drop onto the drop zone yields: files win over text, empty text is nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava::uikit {

struct DropResult {
  std::vector<std::string> paths;
  std::string text;
  bool dropped = false;
  bool operator==(const DropResult&) const = default;
};

// `filePaths` are the local files the drag carried (from the file list or "text/uri-list"),
// `plainText` its "text/plain" part.
DropResult ResolveDrop(std::vector<std::string> filePaths, std::string_view plainText);

}  // namespace kestrava::uikit
