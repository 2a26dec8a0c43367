// What an offered item is (a file, a folder, a text, or the header of a batch) and the text that
// names it in manifests and in the history file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::quicktransfer {

// kUnknown holds a kind this version does not know (a newer peer, a hand-edited history file):
// the manifest rules refuse it, and the manifest and the history keep its text beside it
// (Manifest::UnknownKind, HistoryItem::UnknownKind) so that it is quoted and written back as read.
enum class ItemKind : std::uint8_t {
  kFile,
  kFolder,
  kText,
  kBatch,
  kUnknown,
};

// "file", "folder", "text", "batch"; empty for kUnknown.
std::string_view ItemKindText(ItemKind kind);
// The kind a text names, case-sensitively; nothing for any other text (kUnknown is never named).
std::optional<ItemKind> ItemKindFromText(std::string_view text);

// For a decoded kind text: the kind it names, leaving `text` empty, or kUnknown, leaving the text
// in place to be quoted and written back.
ItemKind TakeItemKind(std::string& text);
// The kind as written: its text, or `unknownText` for kUnknown.
std::string_view ItemKindText(ItemKind kind, std::string_view unknownText);

}  // namespace kestrava::quicktransfer
