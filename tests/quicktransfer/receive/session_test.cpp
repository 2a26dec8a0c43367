// Receive session: deadlines at their exact boundaries, transitions, and request checks.
#include "quicktransfer/receive/session.hpp"

#include <gtest/gtest.h>

#include "kbp/catalogue.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;
using common::ManualClock;
using St = SessionState;

// Each Authorize call below passes this id, so a refusal there comes from the type, the state or
// the digest, not from the id.
const std::string kTransfer = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Nothing here is hashed from real bytes: size 5 and the digest of 64 'a's are just the values
// that Committed must be given back to count as a match. Another name gives another manifest
// digest, which is how OfferRules makes a changed offer.
Manifest fileManifest(std::string name = "a.txt") {
  Manifest m;
  m.TransferID = kTransfer;
  m.ItemID = "item-0";
  m.Kind = ItemKind::kFile;
  m.Name = std::move(name);
  m.SizeBytes = 5;
  m.SHA256 = std::string(64, 'a');
  return m;
}

struct Fixture {
  // Shared with the session, so moving this clock moves the session's deadlines. It must stay
  // declared above session, because members are initialised in declaration order and session's
  // initialiser reads it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Session session{"11111111-2222-4333-8444-555555555555", "Phone", clock};
  // Empty until offer() succeeds; the Authorize test relies on that to see that no offer was made.
  std::string digest;

  // A failed ASSERT leaves only this helper, not the test that called it, so after a refused offer
  // the test runs on with an empty digest.
  void offer() {
    auto d = session.Offer(fileManifest());
    ASSERT_TRUE(d);
    digest = *d;
  }
  // Makes the offer itself, so a test must not need a separate offer() first. No time passes
  // between the two steps.
  void approve() {
    offer();
    ASSERT_TRUE(session.Approve(digest));
  }
};

// Compares the whole error text, so refusals for a wrong state, a wrong digest and an expired
// session must all read the same. The reason is only printed on failure, to name the case.
void expectDenied(const common::Status& s, const char* reason) {
  ASSERT_FALSE(s) << reason;
  EXPECT_EQ(s.error().Text(), "PERMISSION_DENIED: Temporary transfer permission denied") << reason;
}

TEST(Session, DeadlineBoundaries) {
  struct Case {
    const char* reason;
    // Steps before the final read: each advances the clock and then acts.
    void (*setup)(Fixture&);
    std::chrono::milliseconds readAt;  // since creation
    St want;
  };
  // Both limits count from creation, not from the last step: 120 s to be offered and approved, 600
  // s once approved. An approval at 100 s therefore ends at 600 s, not at 700 s, and a deadline
  // has passed at its exact instant.
  const Case cases[] = {
      {"never offered, just before 120 s", [](Fixture&) {}, 119'999ms, St::kAwaitingOffer},
      {"never offered, at 120 s", [](Fixture&) {}, 120s, St::kExpired},
      {"offered at 60 s, undecided at 119.999 s",
       [](Fixture& f) { f.clock->Advance(60s); f.offer(); }, 119'999ms, St::kAwaitingApproval},
      {"offered at 60 s, undecided at 120 s (not 180 s)",
       [](Fixture& f) { f.clock->Advance(60s); f.offer(); }, 120s, St::kExpired},
      {"approved at 100 s, still approved at 599 s",
       [](Fixture& f) { f.clock->Advance(100s); f.approve(); }, 599s, St::kApproved},
      {"approved at 100 s, expired at 600 s",
       [](Fixture& f) { f.clock->Advance(100s); f.approve(); }, 600s, St::kExpired},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Taken before setup, which may advance the clock itself.
    const auto start = f.clock->Now();
    c.setup(f);
    // Set is absolute, so setup's own advance is not added: offered at 60 s and read at 120 s
    // means 120 s after creation, not 180 s.
    f.clock->Set(start + c.readAt);
    EXPECT_EQ(f.session.State(), c.want) << c.reason;
  }
}

// Each accepted extension moves the deadline to 120 s after the call when that is later than the
// current one: 590 + 120 = 710 s, then 709.999 + 120 = 829.999 s.
TEST(Session, DataKeepsAnApprovedTransferAliveBeyond600Seconds) {
  Fixture f;
  const auto start = f.clock->Now();
  f.approve();
  // Late enough for the extension to matter, since 590 + 120 s lies beyond the 600 s limit.
  f.clock->Set(start + 590s);
  ASSERT_TRUE(f.session.ExtendForData());  // now lives until 710 s
  f.clock->Set(start + 709'999ms);
  EXPECT_EQ(f.session.State(), St::kApproved);
  ASSERT_TRUE(f.session.ExtendForData());  // until 829.999 s
  f.clock->Set(start + 829'998ms);
  EXPECT_EQ(f.session.State(), St::kApproved);
  f.clock->Set(start + 829'999ms);
  EXPECT_EQ(f.session.State(), St::kExpired) << "a 120 s gap in the data ends it";
  expectDenied(f.session.ExtendForData(), "expired sessions are not revived");
}

TEST(Session, EarlyDataDoesNotShortenThe600Seconds) {
  Fixture f;
  const auto start = f.clock->Now();
  f.approve();
  // 10 + 120 = 130 s is earlier than 600 s, so the later deadline has to stay. If the extension
  // simply overwrote it, the read at 599 s would find the session expired.
  f.clock->Set(start + 10s);
  ASSERT_TRUE(f.session.ExtendForData());
  f.clock->Set(start + 599s);
  EXPECT_EQ(f.session.State(), St::kApproved);
}

TEST(Session, ExtendingIsOnlyForApprovedSessions) {
  Fixture f;
  expectDenied(f.session.ExtendForData(), "awaiting offer");
  f.offer();
  expectDenied(f.session.ExtendForData(), "awaiting approval");
  // The clock has not moved until now, so this is exactly 120 s after creation. The two refused
  // extensions must not have pushed the deadline back.
  f.clock->Advance(120s);
  EXPECT_EQ(f.session.State(), St::kExpired) << "no data grace before approval";
}

TEST(Session, OfferRules) {
  Fixture f;
  auto bad = fileManifest();
  // A negative size makes the manifest invalid. The refusal must leave the session awaiting an
  // offer, or the good offer further down could not succeed.
  bad.SizeBytes = -1;
  auto r = f.session.Offer(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "INVALID_ENVELOPE: Invalid transfer manifest");
  EXPECT_EQ(f.session.State(), St::kAwaitingOffer);

  f.offer();
  // The expected digest comes from a second manifest built with the same fields, so it depends on
  // the content alone.
  EXPECT_EQ(f.digest, *fileManifest().Digest());
  EXPECT_EQ(f.session.ManifestDigest(), f.digest);
  // Repeating an identical offer is accepted and gives the same digest, both while awaiting
  // approval and after it.
  auto again = f.session.Offer(fileManifest());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, f.digest);
  // Only the name differs, which is enough to change the digest and have the offer refused.
  auto changed = f.session.Offer(fileManifest("b.txt"));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Text(), "TRANSFER_METADATA_MISMATCH: Offer changed");
  // Must be an ASSERT, as the next line dereferences the pointer.
  ASSERT_NE(changed.error().FindRPC(), nullptr);
  EXPECT_EQ(changed.error().FindRPC()->code, "TRANSFER_METADATA_MISMATCH");

  ASSERT_TRUE(f.session.Approve(f.digest));
  again = f.session.Offer(fileManifest());
  ASSERT_TRUE(again) << "the same offer repeated after approval is harmless";
  EXPECT_EQ(f.session.State(), St::kApproved);

  // Once the session is closed, even the identical offer is denied: the terminal state is
  // decisive, not the match.
  f.session.Close();
  auto late = f.session.Offer(fileManifest());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "PERMISSION_DENIED: Temporary transfer permission denied");
}

TEST(Session, ApproveNeedsTheExactDigest) {
  Fixture f;
  expectDenied(f.session.Approve(std::string(64, '0')), "no offer yet");
  f.offer();
  std::string oneOff = f.digest;
  // Swaps the last digit for a different hex digit, so the text stays 64 characters long and is
  // sure to differ: a final '0' becomes '1', anything else becomes '0'.
  oneOff.back() = oneOff.back() == '0' ? '1' : '0';
  expectDenied(f.session.Approve(oneOff), "digest differs by one character");
  // A wrong digest costs nothing: the offer stays pending and the right digest still works
  // afterwards.
  EXPECT_EQ(f.session.State(), St::kAwaitingApproval);
  ASSERT_TRUE(f.session.Approve(f.digest));
  // Unlike a repeated offer, a repeated approval is an error.
  expectDenied(f.session.Approve(f.digest), "already approved");
}

TEST(Session, TerminalStatesNeverChange) {
  Fixture f;
  f.approve();
  ASSERT_TRUE(f.session.Committed(5, std::string(64, 'a')));
  EXPECT_EQ(f.session.State(), St::kCompleted);
  // Cancel and Close have no result to check here, so only the state shows that they did nothing;
  // Reject reports the refusal.
  f.session.Cancel();
  EXPECT_EQ(f.session.State(), St::kCompleted);
  f.session.Close();
  EXPECT_EQ(f.session.State(), St::kCompleted);
  expectDenied(f.session.Reject(), "reject on completed");
  EXPECT_EQ(f.session.State(), St::kCompleted);
  // Well past the 600 s limit that would have expired an approved session.
  f.clock->Advance(1h);
  EXPECT_EQ(f.session.State(), St::kCompleted) << "deadlines do not touch terminal states";
}

TEST(Session, ActiveTransitions) {
  struct Case {
    const char* reason;
    // approved implies offered, because approve() makes the offer too; the loop therefore tests
    // approved first and never calls both helpers.
    bool offered, approved;
    void (*act)(Session&);
    St want;
  };
  const Case cases[] = {
      {"reject awaiting offer", false, false, [](Session& s) { (void)s.Reject(); }, St::kRejected},
      {"reject awaiting approval", true, false, [](Session& s) { (void)s.Reject(); },
       St::kRejected},
      {"reject approved", true, true, [](Session& s) { (void)s.Reject(); }, St::kRejected},
      {"cancel awaiting approval", true, false, [](Session& s) { s.Cancel(); }, St::kCancelled},
      {"cancel approved", true, true, [](Session& s) { s.Cancel(); }, St::kCancelled},
      {"close awaiting offer", false, false, [](Session& s) { s.Close(); }, St::kClosed},
      {"close approved", true, true, [](Session& s) { s.Close(); }, St::kClosed},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.approved) {
      f.approve();
    } else if (c.offered) {
      f.offer();
    }
    // Acts at the moment of creation or approval, so no deadline can be the cause of the final
    // state.
    c.act(f.session);
    EXPECT_EQ(f.session.State(), c.want) << c.reason;
    EXPECT_TRUE(f.session.Terminal()) << c.reason;
  }
}

TEST(Session, Authorize) {
  struct Case {
    const char* reason;
    void (*setup)(Fixture&);
    std::string_view type;
    // False sends a digest of 64 'c's in place of the offered one; the transfer id is right either
    // way.
    bool rightBinding;
    bool allowed;
  };
  // An offer is allowed without a matching binding, since it is what sets one. The other allowed
  // types need the right digest, and start also needs approval. After a rejection the sender may
  // still ask for the status, but can no longer cancel or offer.
  const Case cases[] = {
      {"offer before any offer", [](Fixture&) {}, "file.offer", false, true},
      {"offer while approved", [](Fixture& f) { f.approve(); }, "file.offer", false, true},
      {"status without a manifest", [](Fixture&) {}, "transfer.status", true, false},
      {"status with the binding", [](Fixture& f) { f.offer(); }, "transfer.status", true, true},
      {"status with a wrong binding", [](Fixture& f) { f.offer(); }, "transfer.status", false,
       false},
      {"start awaiting approval", [](Fixture& f) { f.offer(); }, "transfer.start", true, false},
      {"start approved", [](Fixture& f) { f.approve(); }, "transfer.start", true, true},
      {"start approved, wrong binding", [](Fixture& f) { f.approve(); }, "transfer.start", false,
       false},
      {"cancel awaiting approval", [](Fixture& f) { f.offer(); }, "transfer.cancel", true, true},
      {"status after rejection",
       [](Fixture& f) {
         f.offer();
         (void)f.session.Reject();
       },
       "transfer.status", true, true},
      {"cancel after rejection",
       [](Fixture& f) {
         f.offer();
         (void)f.session.Reject();
       },
       "transfer.cancel", true, false},
      {"offer after rejection",
       [](Fixture& f) {
         f.offer();
         (void)f.session.Reject();
       },
       "file.offer", false, false},
      {"hello is not a session request", [](Fixture& f) { f.offer(); }, "device.hello", true,
       false},
      {"unknown type", [](Fixture& f) { f.approve(); }, "transfer.resume", true, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    // Without an offer there is no digest to send, so a filler of the same length stands in for
    // it, and the denial is not down to an empty argument.
    const std::string digest = f.digest.empty() ? std::string(64, 'b') : f.digest;
    auto s = c.rightBinding ? f.session.Authorize(c.type, kTransfer, digest)
                            : f.session.Authorize(c.type, kTransfer, std::string(64, 'c'));
    if (c.allowed) {
      EXPECT_TRUE(s) << c.reason;
    } else {
      expectDenied(s, c.reason);
    }
  }
}

TEST(Session, RequireData) {
  Fixture f;
  f.offer();
  expectDenied(f.session.RequireData(kTransfer, f.digest), "not approved yet");
  ASSERT_TRUE(f.session.Approve(f.digest));
  EXPECT_TRUE(f.session.RequireData(kTransfer, f.digest));
  expectDenied(f.session.RequireData("other", f.digest), "other transfer id");
  expectDenied(f.session.RequireData(kTransfer, std::string(64, 'c')), "other digest");
  // Approved at time zero, so this is exactly the 600 s limit; the id and digest are the ones
  // accepted above.
  f.clock->Advance(600s);
  expectDenied(f.session.RequireData(kTransfer, f.digest), "expired");
}

TEST(Session, CommittedChecksSizeAndDigest) {
  struct Case {
    const char* reason;
    std::int64_t size;
    std::string sha;
    St want;
  };
  // A mismatch in either value closes the session for good and returns an error; only a match on
  // both completes it.
  const Case cases[] = {
      {"match", 5, std::string(64, 'a'), St::kCompleted},
      {"right size, other digest", 5, std::string(64, 'b'), St::kClosed},
      {"other size", 6, std::string(64, 'a'), St::kClosed},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.approve();
    auto s = f.session.Committed(c.size, c.sha);
    EXPECT_EQ(f.session.State(), c.want) << c.reason;
    if (c.want == St::kClosed) {
      ASSERT_FALSE(s) << c.reason;
      EXPECT_EQ(s.error().Text(),
                "TRANSFER_METADATA_MISMATCH: Received content does not match the offer")
          << c.reason;
    } else {
      EXPECT_TRUE(s) << c.reason;
    }
  }
  // The size and digest match the offer here, so the denial comes from the missing approval alone,
  // and it is a permission error rather than a mismatch.
  Fixture f;
  f.offer();
  expectDenied(f.session.Committed(5, std::string(64, 'a')), "not approved");
}

// Closed and expired sessions can be reclaimed at once, while completed, rejected and cancelled
// ones are held for a while first. The completed cases pin that to 30 s: not at 29.999 s, but at
// 30 s exactly.
TEST(Session, Reclaimable) {
  struct Case {
    const char* reason;
    void (*end)(Fixture&);
    std::chrono::milliseconds wait;
    bool want;
  };
  const Case cases[] = {
      {"active", [](Fixture& f) { f.offer(); }, 0ms, false},
      {"closed at once", [](Fixture& f) { f.session.Close(); }, 0ms, true},
      {"expired at once", [](Fixture& f) { f.clock->Advance(120s); }, 0ms, true},
      {"completed, 29.999 s later",
       [](Fixture& f) {
         f.approve();
         (void)f.session.Committed(5, std::string(64, 'a'));
       },
       29'999ms, false},
      {"completed, 30 s later",
       [](Fixture& f) {
         f.approve();
         (void)f.session.Committed(5, std::string(64, 'a'));
       },
       30s, true},
      {"rejected, 30 s later", [](Fixture& f) { (void)f.session.Reject(); }, 30s, true},
      {"cancelled, 10 s later", [](Fixture& f) { f.session.Cancel(); }, 10s, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.end(f);
    // Relative to the end that the case just caused, so the wait is not counted from creation.
    f.clock->Advance(c.wait);
    EXPECT_EQ(f.session.Reclaimable(), c.want) << c.reason;
  }
}

TEST(Session, SenderFieldsAreSettable) {
  Fixture f;
  EXPECT_EQ(f.session.SessionID(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(f.session.SenderName(), "Phone");
  // Empty until set; the constructor takes only the session id, the sender name and the clock.
  EXPECT_EQ(f.session.SenderCertSHA256(), "");
  f.session.SetSenderName("Tablet");
  f.session.SetSenderCertSHA256(std::string(64, 'f'));
  EXPECT_EQ(f.session.SenderName(), "Tablet");
  EXPECT_EQ(f.session.SenderCertSHA256(), std::string(64, 'f'));
}

}  // namespace
}  // namespace kestrava::quicktransfer
