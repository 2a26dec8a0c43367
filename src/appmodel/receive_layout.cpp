// The Receive screen's layout decisions.
#include "appmodel/receive_layout.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrava::appmodel {

ReceiveView ReceiveViewFor(std::size_t pendingOffers, std::size_t runningReceives, bool hasSummary) {
  // A waiting offer wins even over running receives: one offer and two receives still give kReady.
  // No offer, no receive and a summary give kProgress.
  if (pendingOffers > 0 || (runningReceives == 0 && !hasSummary)) return ReceiveView::kReady;
  return ReceiveView::kProgress;
}

bool ReceiveBodyScrolls(std::size_t receivedTexts, std::size_t pendingOffers) {
  return receivedTexts > 0 || pendingOffers > 1;
}

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The length test must come first, because this form of std::equal reads b for as long as a
  // lasts.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for a negative char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string_view PeerIconFor(std::string_view platform) {
  constexpr std::array<std::string_view, 3> kMobile{"Android", "iOS", "iPadOS"};
  // The whole name must match, so "ANDROID" is a phone while "Android 14" is a laptop.
  for (std::string_view p : kMobile)
    if (equalsIgnoringCase(platform, p)) return "smartphone";
  return "laptop";
}

RadarClick RadarClickFor(std::size_t queuedDrafts, bool sending, bool live) {
  // While a send runs, queued drafts are disregarded and only `live` decides.
  if (queuedDrafts > 0 && !sending) return RadarClick::kStartSend;
  return live ? RadarClick::kPickFiles : RadarClick::kSelectFirstModal;
}

}  // namespace kestrava::appmodel
