// The Receive screen's layout decisions: which view it shows, whether its body scrolls, how a
// nearby device is pictured on the radar, and what a click on one does.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrava::appmodel {

enum class ReceiveView { kReady, kProgress };
// Pending offers always win; progress shows only while a receive runs or its summary waits.
ReceiveView ReceiveViewFor(std::size_t pendingOffers, std::size_t runningReceives, bool hasSummary);

// The ready body scrolls when texts are listed or more than one offer waits; a single offer or
// the radar alone is centred.
bool ReceiveBodyScrolls(std::size_t receivedTexts, std::size_t pendingOffers);

// The icon name of a nearby device: phones and tablets as a smartphone, the rest as a laptop.
std::string_view PeerIconFor(std::string_view platform);

// A click on a radar peer.
enum class RadarClick {
  kStartSend,        // drafts are queued and no send runs: send them to this peer
  kPickFiles,        // the live application opens the file picker
  kSelectFirstModal  // a non-interactive instance asks for content first, naming the peer
};
RadarClick RadarClickFor(std::size_t queuedDrafts, bool sending, bool live);

}  // namespace kestrava::appmodel
