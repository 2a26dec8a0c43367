// The Receive screen's layout decisions: the view, the scrolling body, the peer icon and the
// radar click.
#include "appmodel/receive_layout.hpp"

#include <gtest/gtest.h>

namespace kestrava::appmodel {
namespace {

// One waiting offer is enough for the ready view, whatever else goes on: {1, 1, false} is ready
// although a transfer runs. Without offers, a running transfer or a summary shows progress, and
// with neither the view is ready again.
TEST(ReceiveLayoutTest, PendingOffersWinOverProgress) {
  struct Case {
    std::size_t offers, running;
    bool summary;
    ReceiveView view;
  };
  using enum ReceiveView;
  for (const Case& c : {Case{0, 0, false, kReady}, Case{0, 1, false, kProgress}, Case{0, 0, true, kProgress},
                        Case{0, 2, true, kProgress}, Case{1, 1, false, kReady}, Case{2, 0, true, kReady}}) {
    EXPECT_EQ(ReceiveViewFor(c.offers, c.running, c.summary), c.view)
        << c.offers << " offers, " << c.running << " running, summary " << c.summary;
  }
}

// A single offer fits without scrolling. One text is enough to scroll even with no offer, as is a
// second offer.
TEST(ReceiveLayoutTest, TextsOrTwoOffersMakeTheBodyScroll) {
  struct Case {
    std::size_t texts, offers;
    bool scrolls;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 1, false}, Case{0, 2, true}, Case{1, 0, true}, Case{1, 1, true}})
    EXPECT_EQ(ReceiveBodyScrolls(c.texts, c.offers), c.scrolls) << c.texts << " texts, " << c.offers << " offers";
}

// The whole name must match once case is ignored. Nothing is trimmed and no prefix counts, so
// "Android " with its trailing space and "iPad" both give a laptop.
TEST(ReceiveLayoutTest, PhonesAndTabletsAreSmartphonesIgnoringCaseTheRestLaptops) {
  struct Case {
    std::string_view platform, icon;
  };
  for (const Case& c : {Case{"Android", "smartphone"}, Case{"iOS", "smartphone"}, Case{"iPadOS", "smartphone"},
                        Case{"android", "smartphone"}, Case{"IOS", "smartphone"}, Case{"IPADOS", "smartphone"},
                        Case{"macOS", "laptop"}, Case{"Windows", "laptop"}, Case{"Linux", "laptop"},
                        Case{"", "laptop"}, Case{"Android ", "laptop"}, Case{"iPad", "laptop"}})
    EXPECT_EQ(PeerIconFor(c.platform), c.icon) << "'" << c.platform << "'";
}

// Drafts are sent only when no send is running, and then live does not matter. Otherwise live
// alone picks the action: {3, true, true} opens the file picker despite three drafts.
TEST(ReceiveLayoutTest, ARadarClickSendsQueuedDraftsElseAsksForContent) {
  struct Case {
    std::size_t drafts;
    bool sending, live;
    RadarClick action;
  };
  using enum RadarClick;
  for (const Case& c : {Case{2, false, true, kStartSend}, Case{2, false, false, kStartSend},
                        Case{0, false, true, kPickFiles}, Case{0, false, false, kSelectFirstModal},
                        Case{3, true, true, kPickFiles}, Case{3, true, false, kSelectFirstModal}})
    EXPECT_EQ(RadarClickFor(c.drafts, c.sending, c.live), c.action)
        << c.drafts << " drafts, sending " << c.sending << ", live " << c.live;
}

}  // namespace
}  // namespace kestrava::appmodel
