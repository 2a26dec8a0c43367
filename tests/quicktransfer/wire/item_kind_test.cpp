// The texts of item kinds, both ways.
#include "quicktransfer/wire/item_kind.hpp"

#include <gtest/gtest.h>

#include <string>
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
    // A decoded known text is taken out; the kind is written as its own text.
    std::string decoded(text);
    EXPECT_EQ(TakeItemKind(decoded), kind) << text;
    EXPECT_EQ(decoded, "");
    EXPECT_EQ(ItemKindText(kind, "zip"), text);
  }
  for (std::string_view other : {"", "File", "FOLDER", "text ", "zip", "directory"}) {
    EXPECT_EQ(ItemKindFromText(other), std::nullopt) << other;
    // Any other text stays to be quoted and written back as read.
    std::string decoded(other);
    EXPECT_EQ(TakeItemKind(decoded), ItemKind::kUnknown) << other;
    EXPECT_EQ(decoded, other);
    EXPECT_EQ(ItemKindText(ItemKind::kUnknown, decoded), other);
  }
  EXPECT_EQ(ItemKindText(ItemKind::kUnknown), "");
}

}  // namespace
}  // namespace kestrava::quicktransfer
