// Radar pulses, the orbit's angle table, peer placements and pointer states.
#include "uikit/radar_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kestrava::uikit {
namespace {

// Lets the table below be written in whole degrees, while PeerAngles returns radians.
double deg(double radians) { return radians * 180 / std::numbers::pi; }

TEST(RadarGeometryTest, AngleTableByPeerCount) {
  struct Row {
    std::size_t count;
    std::vector<double> degrees;
  };
  // Screen y grows downwards, so -90 is straight up and -38 is up and to the right. Five peers
  // step by 72 degrees and six by 60, both starting at the top. Angles are not folded into
  // -180..180: the last of six stays 210, not -150.
  const Row rows[] = {
      {0, {}},
      {1, {-38}},
      {2, {-142, -38}},
      {3, {-90, 148, 32}},
      {4, {-138, -42, 142, 38}},
      {5, {-90, -18, 54, 126, 198}},
      {6, {-90, -30, 30, 90, 150, 210}},
      {7, {-90, -30, 30, 90, 150, 210}},  // only the first six are shown
      {40, {-90, -30, 30, 90, 150, 210}},
  };
  for (const Row& r : rows) {
    const auto got = PeerAngles(r.count);
    // Stops the test on a size mismatch, since the loop indexes the expected row by the result's
    // size.
    ASSERT_EQ(got.size(), r.degrees.size()) << r.count;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(deg(got[i]), r.degrees[i], 1e-9) << r.count << " peers, #" << i;
  }
}

TEST(RadarGeometryTest, OnePeerSitsUpAndRightOfTheCentre) {
  const PeerBox box = PeerPlacement(PeerAngles(1)[0]);
  // The orbit is centred on (215, 142) with radius 106. Subtracting 58 and 36, half of the 116 by
  // 72 box, turns the peer's centre into its top left corner.
  EXPECT_NEAR(box.left, 215 + 106 * std::cos(-38 * std::numbers::pi / 180) - 58, 1e-9);
  EXPECT_NEAR(box.top, 142 + 106 * std::sin(-38 * std::numbers::pi / 180) - 36, 1e-9);
  EXPECT_GT(box.left + box.width / 2, 215);
  EXPECT_LT(box.top + box.height / 2, 142);
  EXPECT_EQ(box.width, 116);
  EXPECT_EQ(box.height, 72);
  // Straight up, the box just touches the top edge: 142 - 106 - 36 = 0, and its left is 215 - 58 =
  // 157.
  const PeerBox top = PeerPlacement(-std::numbers::pi / 2);
  EXPECT_NEAR(top.left, 157, 1e-9);
  EXPECT_NEAR(top.top, 0, 1e-9);
}

// Pulse i has phase p = ((t + 1066 * i) mod 3200) / 3200, and its radius grows from 34 by 41p for
// the emblem or 90p for the stage. Strength is 1 - p, scaled by p / 0.12 while p is below 0.12. At
// t = 192, p = 0.06 gives 0.5 * 0.94 = 0.47.
TEST(RadarGeometryTest, PulsesFollowTheirPhase) {
  struct Row {
    std::int64_t t;
    RadarKind kind;
    std::array<Pulse, 3> want;
  };
  // t = 0: phases 0, 1066/3200, 2132/3200.
  const Row rows[] = {
      {0, RadarKind::Emblem,
       {Pulse{34, 0, 0}, Pulse{34 + 41 * 1066.0 / 3200, 15, 75}, Pulse{34 + 41 * 2132.0 / 3200, 8, 37}}},
      {0, RadarKind::Stage,
       {Pulse{34, 0, 0}, Pulse{34 + 90 * 1066.0 / 3200, 14, 71}, Pulse{34 + 90 * 2132.0 / 3200, 7, 36}}},
      // p = 0.12 exactly: full fade-in, s = 0.88.
      {384, RadarKind::Emblem,
       {Pulse{34 + 41 * 0.12, 20, 99}, Pulse{34 + 41 * 1450.0 / 3200, 13, 61}, Pulse{34 + 41 * 2516.0 / 3200, 5, 24}}},
      // p = 0.06: half faded in, s = 0.47.
      {192, RadarKind::Stage,
       {Pulse{34 + 90 * 0.06, 10, 50}, Pulse{34 + 90 * 1258.0 / 3200, 12, 65}, Pulse{34 + 90 * 2324.0 / 3200, 6, 29}}},
  };
  for (const Row& r : rows) {
    const auto got = PulsesAt(r.t, r.kind);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i].radius, r.want[i].radius, 1e-9) << r.t << " #" << i;
      // Alphas must match exactly, so a change in rounding fails here, while the radius has a
      // small tolerance.
      EXPECT_EQ(got[i].fillAlpha, r.want[i].fillAlpha) << r.t << " #" << i;
      EXPECT_EQ(got[i].strokeAlpha, r.want[i].strokeAlpha) << r.t << " #" << i;
    }
  }
}

TEST(RadarGeometryTest, PulsesRepeatEveryPeriodAndBeforeTheEpoch) {
  EXPECT_EQ(PulsesAt(1'700'000'000'123, RadarKind::Emblem),
            PulsesAt(1'700'000'000'123 + 3200 * 7, RadarKind::Emblem));
  // In C++ the remainder of a negative number is negative: -2700 % 3200 stays -2700. The phase
  // must be shifted back up to 500 for the two to match.
  EXPECT_EQ(PulsesAt(-3200 + 500, RadarKind::Stage), PulsesAt(500, RadarKind::Stage));
}

TEST(RadarGeometryTest, PointerStatesAndOrbit) {
  EXPECT_EQ(PeerBorderAlpha(true, false), 217);
  // When both flags are set the first one wins, here and for the scale, where the pair gives 0.95
  // rather than 1.04.
  EXPECT_EQ(PeerBorderAlpha(true, true), 217);
  EXPECT_EQ(PeerBorderAlpha(false, true), 166);
  EXPECT_EQ(PeerBorderAlpha(false, false), 82);
  EXPECT_EQ(PeerScale(true, true), 0.95);
  EXPECT_EQ(PeerScale(false, true), 1.04);
  EXPECT_EQ(PeerScale(false, false), 1.0);
  EXPECT_EQ(OrbitAlphasFor(false).outer, 36);
  EXPECT_EQ(OrbitAlphasFor(false).inner, 29);
  EXPECT_EQ(OrbitAlphasFor(true).outer, 71);
  EXPECT_EQ(OrbitAlphasFor(true).inner, 57);
}

}  // namespace
}  // namespace kestrava::uikit
