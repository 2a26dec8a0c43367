// The texts of item kinds, both ways.
#include "quicktransfer/wire/item_kind.hpp"

#include "common/enum_texts.hpp"

namespace kestrava::quicktransfer {
namespace {

// Both directions read this one table, so a kind without a row here could be neither written nor
// recognised.
constexpr common::EnumText<ItemKind> kKindTexts[] = {
    {ItemKind::kFile, "file"},
    {ItemKind::kFolder, "folder"},
    {ItemKind::kText, "text"},
    {ItemKind::kBatch, "batch"},
};

}  // namespace

std::string_view ItemKindText(ItemKind kind) { return common::TextOf(kKindTexts, kind); }

std::optional<ItemKind> ItemKindFromText(std::string_view text) {
  return common::ValueOf(kKindTexts, text);
}

// "folder" gives kFolder and empties the text; "Folder" gives kUnknown and stays as it was.
ItemKind TakeItemKind(std::string& text) {
  const std::optional<ItemKind> kind = ItemKindFromText(text);
  if (!kind) return ItemKind::kUnknown;
  text.clear();
  return *kind;
}

// The result may view the caller's `unknownText`, so that buffer must outlive it.
std::string_view ItemKindText(ItemKind kind, std::string_view unknownText) {
  return kind == ItemKind::kUnknown ? unknownText : ItemKindText(kind);
}

}  // namespace kestrava::quicktransfer
