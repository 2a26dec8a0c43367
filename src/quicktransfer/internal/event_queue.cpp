// The engine's bounded event queue: coalescing of superseded events and the order in which a full
// queue makes room.
#include "quicktransfer/internal/event_queue.hpp"

#include <algorithm>

namespace kestrava::quicktransfer {
namespace {

// Push first erases the queued events that the new one makes stale, then evicts one if the queue
// is still full, and appends at the back. Take empties the queue in one batch, led by the number
// of events lost since the last. Both hold mu_, which makeRoomLocked expects its caller to have
// taken.
bool isSnapshot(const EngineEvent& e) {
  return std::holds_alternative<NearbyDevicesChanged>(e) || std::holds_alternative<SettingsChanged>(e);
}

// True when `queued` carries nothing that `incoming` does not carry newer.
bool supersededBy(const EngineEvent& queued, const EngineEvent& incoming) {
  // A devices snapshot must not displace a settings snapshot, so the kinds have to match first.
  if (queued.index() != incoming.index()) return false;
  if (isSnapshot(incoming)) return true;
  const auto* newer = std::get_if<TransferProgress>(&incoming);
  const auto* older = std::get_if<TransferProgress>(&queued);
  return newer && older && newer->id == older->id && newer->direction == older->direction;
}

}  // namespace

void EventQueue::Push(EngineEvent event) {
  std::lock_guard lock(mu_);
  if (std::holds_alternative<TransferProgress>(event) || isSnapshot(event)) {
    std::erase_if(events_, [&](const EngineEvent& q) { return supersededBy(q, event); });
  }
  // Nothing is ever queued at capacity 0, and makeRoomLocked would pop from an empty deque.
  if (capacity_ == 0) {
    ++lost_;
    return;
  }
  if (events_.size() >= capacity_) makeRoomLocked();
  events_.push_back(std::move(event));
}

void EventQueue::makeRoomLocked() {
  auto progress = std::find_if(events_.begin(), events_.end(), [](const EngineEvent& e) {
    return std::holds_alternative<TransferProgress>(e);
  });
  // Dropped progress is not added to lost_, so the front end gets no EventsLost for it.
  if (progress != events_.end()) {
    events_.erase(progress);
    return;
  }
  events_.pop_front();
  ++lost_;
}

std::vector<EngineEvent> EventQueue::Take() {
  std::vector<EngineEvent> out;
  std::lock_guard lock(mu_);
  out.reserve(events_.size() + 1);
  if (lost_ > 0) out.emplace_back(EventsLost{lost_});
  lost_ = 0;
  for (auto& e : events_) out.push_back(std::move(e));
  events_.clear();
  return out;
}

std::size_t EventQueue::Size() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

}  // namespace kestrava::quicktransfer
