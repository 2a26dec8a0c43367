// The texts of item kinds, both ways.
#include "quicktransfer/wire/item_kind.hpp"

#include <utility>

namespace kestrava::quicktransfer {
namespace {

constexpr std::pair<ItemKind, std::string_view> kKindTexts[] = {
    {ItemKind::kFile, "file"},
    {ItemKind::kFolder, "folder"},
    {ItemKind::kText, "text"},
    {ItemKind::kBatch, "batch"},
};

}  // namespace

std::string_view ItemKindText(ItemKind kind) {
  for (const auto& [k, text] : kKindTexts)
    if (k == kind) return text;
  return {};
}

std::optional<ItemKind> ItemKindFromText(std::string_view text) {
  for (const auto& [k, t] : kKindTexts)
    if (t == text) return k;
  return std::nullopt;
}

}  // namespace kestrava::quicktransfer
