// The texts of item kinds, both ways.
#include "quicktransfer/wire/item_kind.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kestrava::quicktransfer {
namespace {

TEST(ItemKind, TextsConvertBothWaysAndOtherTextsNameNone) {
  const std::pair<ItemKind, std::string_view> table[] = {
      {ItemKind::kFile, "file"},
      {ItemKind::kFolder, "folder"},
      {ItemKind::kText, "text"},
      {ItemKind::kBatch, "batch"},
  };
  for (const auto& [kind, text] : table) {
    EXPECT_EQ(ItemKindText(kind), text);
    EXPECT_EQ(ItemKindFromText(text), kind) << text;
  }
  for (std::string_view other : {"", "File", "FOLDER", "text ", "zip", "directory"}) {
    EXPECT_EQ(ItemKindFromText(other), std::nullopt) << other;
  }
  EXPECT_EQ(ItemKindText(ItemKind::kUnknown), "");
}

}  // namespace
}  // namespace kestrava::quicktransfer
