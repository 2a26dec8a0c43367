// Each announcement once, with a bounded memory.
#include "uikit/announcement_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::uikit {
namespace {

// Feeds a sequence of keys to a fresh log per row and compares the answer to each Take with the
// expected one.
TEST(AnnouncementLogTest, Table) {
  struct Row {
    const char* why;
    std::size_t capacity;
    std::vector<std::string> keys;
    std::vector<bool> want;
  };
  // With capacity 2, "c" pushes out "a"; "a" then counts as new and pushes out "b", while "c" is
  // still remembered.
  const Row rows[] = {
      {"new keys are announced, repeats are not", 8, {"offer-a", "offer-b", "offer-a", "offer-b"}, {true, true, false, false}},
      {"an empty key is never announced", 8, {"", ""}, {false, false}},
      {"the oldest key is forgotten past the capacity", 2, {"a", "b", "c", "a", "c"}, {true, true, true, true, false}},
      {"no memory: nothing is announced", 0, {"a"}, {false}},
  };
  for (const Row& r : rows) {
    AnnouncementLog log(r.capacity);
    std::vector<bool> got;
    for (const std::string& k : r.keys) got.push_back(log.Take(k));
    EXPECT_EQ(got, r.want) << r.why;
  }
}

}  // namespace
}  // namespace kestrava::uikit
