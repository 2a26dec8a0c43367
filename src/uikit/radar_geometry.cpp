// Pulses, angles and placements of the radar.
#include "uikit/radar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "uikit/colour.hpp"

namespace kestrava::uikit {
namespace {

// Computes the radar's numbers without drawing or keeping state: the same time, count or flags
// give the same result. Angles are in radians and y grows downwards, so -90 degrees is the top of
// the orbit. PeerAngles gives the directions and PeerPlacement turns each into a box on the stage;
// opacities are worked out as fractions and pass through AlphaOf last.
double degrees(double d) { return d * std::numbers::pi / 180.0; }

}  // namespace

std::array<Pulse, 3> PulsesAt(std::int64_t nowMs, RadarKind kind) {
  const bool stage = kind == RadarKind::Stage;
  const double growth = stage ? 90 : 41;
  const double fill = stage ? 0.08 : 0.09;
  const double stroke = stage ? 0.42 : 0.44;
  std::array<Pulse, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // A clock before the epoch still cycles forwards.
    std::int64_t m = (nowMs + kPulseStaggerMs * i) % kPulsePeriodMs;
    // The remainder keeps the sign of the dividend: -1 becomes the last millisecond of the period.
    if (m < 0) m += kPulsePeriodMs;
    const double p = static_cast<double>(m) / kPulsePeriodMs;
    // Fades in over the first 12% of the cycle, then out: at p = 0.06, f is 0.5 and s is 0.47; s
    // peaks at 0.88 when p is 0.12.
    const double f = std::min(1.0, p / 0.12);
    const double s = (1 - p) * f;
    out[i] = Pulse{kCentreDisc + growth * p, AlphaOf(fill * s), AlphaOf(stroke * s)};
  }
  return out;
}

std::vector<double> PeerAngles(std::size_t count) {
  const std::size_t n = std::min(count, kMaxRadarPeers);
  switch (n) {
    case 0: return {};
    case 1: return {degrees(-38)};
    case 2: return {degrees(-142), degrees(-38)};
    case 3: return {degrees(-90), degrees(148), degrees(32)};
    case 4: return {degrees(-138), degrees(-42), degrees(142), degrees(38)};
    default: break;
  }
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Even steps clockwise from the top: five peers stand 72 degrees apart, at -90, -18, 54 and so
    // on.
    out.push_back(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n) -
                  std::numbers::pi / 2);
  }
  return out;
}

PeerBox PeerPlacement(double theta) {
  PeerBox box;
  // Half the box is taken off so that its centre, not its corner, lies on the outer orbit.
  box.left = kStageWidth / 2 + kOrbitOuter * std::cos(theta) - box.width / 2;
  box.top = kStageHeight / 2 + kOrbitOuter * std::sin(theta) - box.height / 2;
  return box;
}

std::uint8_t PeerBorderAlpha(bool highContrast, bool hovered) {
  if (highContrast) return AlphaOf(0.85);
  return AlphaOf(hovered ? 0.65 : 0.32);
}

double PeerScale(bool pressed, bool hovered) {
  // Pressed is tested first, since a pressed peer is usually hovered too.
  if (pressed) return 0.95;
  return hovered ? 1.04 : 1.0;
}

OrbitAlphas OrbitAlphasFor(bool highContrast) {
  const double m = highContrast ? 0.28 : 0.14;
  // The inner ring is fainter: 0.112 against 0.14, or 0.224 against 0.28 with high contrast.
  return {AlphaOf(m), AlphaOf(0.8 * m)};
}

}  // namespace kestrava::uikit
