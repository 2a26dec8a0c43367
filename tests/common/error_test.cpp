/*
 * Checks that wrapping an error changes its text but not what can be found in it, and that a
 * result yields either its value or its error.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace kestrava::common {
namespace {

TEST(Error, WrapJoinsTextsAndKeepsWhatItWraps) {
  Error rpc = Error::RPC("RATE_LIMITED", "Temporary request limit reached; try again later");
  EXPECT_EQ(rpc.Text(), "RATE_LIMITED: Temporary request limit reached; try again later");

  Error outer = rpc.Wrap("offer failed");
  EXPECT_EQ(outer.Text(),
            "offer failed: RATE_LIMITED: Temporary request limit reached; try again later");
  // Stops the test on null, since the two lines below dereference the pointer.
  ASSERT_NE(outer.FindRPC(), nullptr);
  EXPECT_EQ(outer.FindRPC()->code, "RATE_LIMITED");
  EXPECT_EQ(outer.FindRPC()->message, "Temporary request limit reached; try again later");
  EXPECT_FALSE(outer.IsCancelled());
}

// Wrap puts its text and a colon before the inner text, while WrapAs shows its own text alone; the
// kind inside is still found after either.
TEST(Error, CancellationAndDeadlineAreFoundThroughWrapping) {
  Error c = Error::Cancelled("send cancelled").WrapAs("transfer stopped");
  EXPECT_EQ(c.Text(), "transfer stopped");
  EXPECT_TRUE(c.IsCancelled());
  EXPECT_FALSE(c.IsDeadlineExceeded());
  EXPECT_EQ(c.FindRPC(), nullptr);

  Error d = Error::DeadlineExceeded().Wrap("dial");
  EXPECT_TRUE(d.IsDeadlineExceeded());
  EXPECT_EQ(d.Text(), "dial: deadline exceeded");
}

TEST(Error, ResultCarriesEitherValueOrError) {
  auto parse = [](int v) -> Result<int> {
    if (v < 0) return Fail("negative");
    return v * 2;
  };
  EXPECT_EQ(parse(2).value(), 4);
  ASSERT_FALSE(parse(-1).has_value());
  EXPECT_EQ(parse(-1).error().Text(), "negative");
}

}  // namespace
}  // namespace kestrava::common
