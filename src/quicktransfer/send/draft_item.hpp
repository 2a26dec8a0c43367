// What the user queues for sending: drafts of files, folders and texts, cheap to make (their
// preparation for a send is in prepared_manifest.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "quicktransfer/wire/item_kind.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::string_view kTextDraftName = "Shared text";

// One queued item. Cheap to make: holds no content except a text's.
struct DraftItem {
  std::string ID;
  ItemKind Kind = ItemKind::kUnknown;  // a file, folder or text
  std::string Name;
  std::string LocalPath;  // as the user gave it; empty for a text
  std::string TextBody;   // empty for a file or folder
  std::int64_t SizeBytes = 0;
};

// A draft for a file or folder path (UTF-8 text), examined without following a final link.
common::Result<DraftItem> PrepareDraftItem(std::string_view path);
// A draft for a text of 1 byte to 64 KiB of valid UTF-8, kept unchanged.
common::Result<DraftItem> PrepareTextDraftItem(std::string_view text);

}  // namespace kestrava::quicktransfer
