// Admission: rate limits per source and overall, session capacity, invitations, sender names.
#include "quicktransfer/receive/authority.hpp"

#include <gtest/gtest.h>

#include "common/strings.hpp"
#include "quicktransfer/wire/hash_ascii_hex.hpp"
#include "quicktransfer/wire/patterns.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;

// Drives an Authority with a hand-set clock to find the exact edges of its limits: four admissions
// per source and twelve overall within 60 s, and eight places shared by open sessions and unused
// invitations. Sessions that make no offer and invitations both lapse after 120 s. Since one limit
// can hide another, the tests close sessions when they probe the time windows, and use many
// sources when they probe the capacity. Each test builds its own Fixture, so no count carries
// over.
constexpr const char* kRateLimited =
    "RATE_LIMITED: Temporary request limit reached; try again later";
// One text covers malformed, unknown, expired and used tokens, so the caller can't tell which case
// applied.
constexpr const char* kInvalidInvitation =
    "UNAUTHORIZED: Invitation is invalid, expired or already used";

struct Fixture {
  std::shared_ptr<common::ManualClock> clock = std::make_shared<common::ManualClock>();
  // Must stay below the clock: members are initialized in the order they are declared, and this
  // one is built from it.
  Authority authority{clock};

  common::Result<std::shared_ptr<Session>> hello(const std::string& source) {
    return authority.OpenTransferOnly(source, "Phone");
  }
  // Ends a session so that it no longer counts against the capacity.
  void finish(const std::shared_ptr<Session>& s) { s->Close(); }
};

TEST(HashASCIIHex, IsLowerCaseSHA256) {
  EXPECT_EQ(hashASCIIHex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hashASCIIHex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Authority, PerSourceWindowHasExactBoundaries) {
  Fixture f;
  const auto t = f.clock->Now();
  for (int i = 0; i < 4; ++i) {
    auto s = f.hello("10.0.0.5");
    ASSERT_TRUE(s) << i;
    // Closed at once, so that only the time window can refuse the fifth request and not the number
    // of open sessions.
    f.finish(*s);
  }
  // At 59 s all four admissions still lie within the window, so a fifth from this source is
  // refused.
  f.clock->Set(t + 59s);
  auto fifth = f.hello("10.0.0.5");
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().Text(), kRateLimited);
  EXPECT_TRUE(f.hello("10.0.0.6")) << "another source is not limited by this one";
  f.clock->Set(t + 60s);
  EXPECT_TRUE(f.hello("10.0.0.5")) << "entries of exactly 60 s ago have left the window";
}

TEST(Authority, OverallWindowCountsAllSources) {
  Fixture f;
  for (int i = 0; i < 12; ++i) {
    auto s = f.hello("10.0.1." + std::to_string(i));
    ASSERT_TRUE(s) << i;
    f.finish(*s);
    // Puts the admissions at 0, 1, up to 11 s and leaves the clock at 12 s. Each source is used
    // once, so no limit per source is reached.
    f.clock->Advance(1s);
  }
  auto fresh = f.hello("10.0.2.1");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Text(), kRateLimited);
  // This source has a single admission of its own, so the refusal can come only from the overall
  // count.
  auto known = f.hello("10.0.1.3");
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().Text(), kRateLimited);
  f.clock->Advance(49s);  // the first admission (at 0 s) is now exactly 60 s old
  // The clock stands at 61 s, so the admissions at 0 s and 1 s have left the window and ten of the
  // twelve remain.
  EXPECT_TRUE(f.hello("10.0.2.1"));
}

TEST(Authority, SessionCapacityFreesWhenASessionExpires) {
  Fixture f;
  // Eight sources with one session each stay below both rate limits, so the ninth is refused for
  // capacity alone, with the same text as a rate limit.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.hello("10.0.3." + std::to_string(i))) << i;
  auto ninth = f.hello("10.0.4.1");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().Text(), kRateLimited);
  f.clock->Advance(120s);  // the eight never offered: all expire
  EXPECT_TRUE(f.hello("10.0.4.1"));
}

TEST(Authority, RefusedHellosConsumeNoSlot) {
  Fixture f;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.hello("10.0.5.1" + std::to_string(i)));
  // Refused for capacity many times from one source...
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(f.hello("10.0.6.1"));
  auto bad = f.authority.OpenTransferOnly("10.0.6.1", "");
  ASSERT_FALSE(bad);
  f.clock->Advance(120s);
  // ...the source still has all four of its slots.
  for (int i = 0; i < 4; ++i) {
    auto s = f.hello("10.0.6.1");
    ASSERT_TRUE(s) << i;
    f.finish(*s);
  }
  // The four sessions before it were closed, so this refusal comes from the limit per source and
  // not from capacity.
  EXPECT_FALSE(f.hello("10.0.6.1"));
}

TEST(Authority, SenderNameRule) {
  struct Case {
    std::string name;
    bool ok;
    const char* reason;
  };
  // The limit counts bytes, not characters. The literal with U+0085 is split in two because "b" is
  // a hex digit and would otherwise be read as part of the escape before it.
  const Case cases[] = {
      {std::string(128, 'n'), true, "128 bytes"},
      {std::string(129, 'n'), false, "129 bytes"},
      {"  Phone", true, "leading spaces kept"},
      {"   ", false, "only spaces"},
      {"\xC2\xA0\xC2\xA0", false, "only no-break spaces"},
      {"a\tb", false, "tab"},
      {"a\xC2\x85" "b", false, "U+0085"},
      {"a\x7F", false, "DEL"},
      {"a\xFF", false, "not UTF-8"},
      {"T\xC3\xA9l\xC3\xA9phone", true, "accented"},
  };
  for (const auto& c : cases) {
    // A new authority for each row, so that admissions from the one address used here don't add up
    // to its limit.
    Fixture f;
    auto s = f.authority.OpenTransferOnly("10.2.0.1", c.name);
    if (c.ok) {
      ASSERT_TRUE(s) << c.reason;
      // An accepted name is kept as sent: "  Phone" still has its two leading spaces.
      EXPECT_EQ((*s)->SenderName(), c.name) << c.reason;
    } else {
      ASSERT_FALSE(s) << c.reason;
      EXPECT_EQ(s.error().Text(), "INVALID_ENVELOPE: Invalid sender name") << c.reason;
    }
  }
}

TEST(Authority, SessionsShareTheClockAndGetFreshIds) {
  Fixture f;
  auto a = f.hello("10.3.0.1");
  auto b = f.hello("10.3.0.2");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(IsCanonicalUUID((*a)->SessionID()));
  EXPECT_NE((*a)->SessionID(), (*b)->SessionID());
  f.clock->Advance(120s);
  // The session reads the shared clock itself and reports its expiry without another call to the
  // authority.
  EXPECT_EQ((*a)->State(), SessionState::kExpired);
}

TEST(Authority, InvitationLifetimeAndSingleUse) {
  struct Case {
    std::chrono::milliseconds redeemAt;
    bool ok;
  };
  // The end of the lifetime is exclusive: 119,999 ms still works, and exactly 120 s does not.
  const Case cases[] = {{0ms, true}, {119'999ms, true}, {120s, false}};
  for (const auto& c : cases) {
    Fixture f;
    auto token = f.authority.IssueInvitation();
    ASSERT_TRUE(token);
    EXPECT_TRUE(IsSHA256Hex(*token));
    f.clock->Advance(c.redeemAt);
    auto s = f.authority.Redeem(*token);
    if (c.ok) {
      ASSERT_TRUE(s) << c.redeemAt.count();
      // Redeem is given no sender name, so the session gets this fixed one.
      EXPECT_EQ((*s)->SenderName(), "Nearby device");
      auto again = f.authority.Redeem(*token);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().Text(), kInvalidInvitation);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), kInvalidInvitation);
    }
  }
}

TEST(Authority, RedeemRefusesMalformedAndUnknownTokens) {
  Fixture f;
  auto token = f.authority.IssueInvitation();
  ASSERT_TRUE(token);
  struct Case {
    std::string token;
    const char* reason;
  };
  // The first three rows are built from a token that is really valid, so they show that it must
  // match exactly, with no change of case and no trimming.
  const Case cases[] = {
      {common::ToUpperASCII(*token), "upper-case hex"},
      {" " + *token, "leading blank, not trimmed"},
      {token->substr(1), "63 digits"},
      {std::string(64, '0'), "never issued"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    auto s = f.authority.Redeem(c.token);
    ASSERT_FALSE(s) << c.reason;
    EXPECT_EQ(s.error().Text(), kInvalidInvitation) << c.reason;
  }
  EXPECT_TRUE(f.authority.Redeem(*token)) << "failed attempts do not consume the real token";
}

TEST(Authority, InvitationsAndSessionsShareOneBudget) {
  {
    Fixture f;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.authority.IssueInvitation());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.hello("10.4.0." + std::to_string(i)));
    // Five unused invitations and three open sessions fill the eight places. Unlike a refused
    // hello, this refusal has a text of its own.
    auto t = f.authority.IssueInvitation();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "RATE_LIMITED: Too many temporary sessions");
  }
  {
    Fixture f;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.authority.IssueInvitation());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.hello("10.4.0." + std::to_string(i)));
    // Here 4 + 3 = 7 places are taken, so one more invitation still fits.
    EXPECT_TRUE(f.authority.IssueInvitation());
  }
  {
    Fixture f;  // expired invitations leave the budget at their exact expiry
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.authority.IssueInvitation());
    EXPECT_FALSE(f.authority.IssueInvitation());
    f.clock->Advance(120s);
    EXPECT_TRUE(f.authority.IssueInvitation());
  }
}

TEST(FilterAfter, KeepsOnlyStrictlyLaterTimes) {
  const auto t = common::FromUnixMilli(1'000'000);
  std::deque<common::TimePoint> times{t, t + 1s, t + 2s};
  // The entry equal to the limit is dropped along with the earlier one, and only t + 2 s is left.
  filterAfter(times, t + 1s);
  EXPECT_EQ(times, std::deque<common::TimePoint>{t + 2s});
  filterAfter(times, t + 5s);
  EXPECT_TRUE(times.empty());
}

}  // namespace
}  // namespace kestrava::quicktransfer
