// The drop zone's choice: files win, text next, empty text is no drop.
#include "uikit/drop_choice.hpp"

#include <gtest/gtest.h>

namespace kestrava::uikit {
namespace {

TEST(DropChoiceTest, Table) {
  struct Row {
    const char* why;
    std::vector<std::string> files;
    std::string text;
    DropResult want;
  };
  const Row rows[] = {
      {"files and text: files only", {"/a", "/b c"}, "hello", {{"/a", "/b c"}, "", true}},
      {"files alone", {"/a"}, "", {{"/a"}, "", true}},
      {"text alone", {}, "hello\nworld", {{}, "hello\nworld", true}},
      {"nothing", {}, "", {{}, "", false}},
  };
  for (const Row& r : rows) EXPECT_EQ(ResolveDrop(r.files, r.text), r.want) << r.why;
}

}  // namespace
}  // namespace kestrava::uikit
