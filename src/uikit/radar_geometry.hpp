// The radar's numbers: pulse phases and alphas, the peer orbit's angle table and placements,
// and the per-state scale and border values the QML binds to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrava::uikit {

inline constexpr std::size_t kMaxRadarPeers = 6;
inline constexpr double kEmblemSize = 156;
inline constexpr double kStageWidth = 430, kStageHeight = 284;
inline constexpr double kOrbitOuter = 106, kOrbitInner = 68;
inline constexpr double kCentreDisc = 34;
inline constexpr std::int64_t kPulsePeriodMs = 3200, kPulseStaggerMs = 1066;

// One expanding ring of the live radar.
struct Pulse {
  double radius = 0;
  std::uint8_t fillAlpha = 0;
  std::uint8_t strokeAlpha = 0;
  bool operator==(const Pulse&) const = default;
};

// The emblem's rings grow by 41 with fill 0.09 and stroke 0.44; the stage's by 90, 0.08, 0.42.
enum class RadarKind { Emblem, Stage };
std::array<Pulse, 3> PulsesAt(std::int64_t nowMs, RadarKind kind);

// Angles in radians (0 points right, positive turns downwards) of the first min(count, 6) peers.
std::vector<double> PeerAngles(std::size_t count);

struct PeerBox {
  double left = 0, top = 0, width = 116, height = 72;
};
PeerBox PeerPlacement(double theta);

// A peer circle's border alpha (of Accent) and its scale for the pointer state.
std::uint8_t PeerBorderAlpha(bool highContrast, bool hovered);
double PeerScale(bool pressed, bool hovered);

// The orbit rings' alpha (of Accent): outer m, inner 0.8 m.
struct OrbitAlphas {
  std::uint8_t outer = 0, inner = 0;
};
OrbitAlphas OrbitAlphasFor(bool highContrast);

}  // namespace kestrava::uikit
