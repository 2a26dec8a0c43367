// The engine's outbox to its front end: events wait here until the front end takes them.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "quicktransfer/engine_events.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::size_t kEventQueueCapacity = 1024;

// Bounded, first in first out. Superseded events never wait: a progress event replaces the queued
// progress of the same transfer, and a snapshot (devices, settings) the queued one of its kind.
// When the queue is full, the oldest progress event makes room; only when none is left does the
// oldest event of all go, and the loss is reported by an EventsLost at the head of the next batch,
// so an outcome is never dropped without the front end knowing.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity = kEventQueueCapacity) : capacity_(capacity) {}

  void Push(EngineEvent event);
  // Everything queued, oldest first; an EventsLost leads when events had to go.
  std::vector<EngineEvent> Take();
  std::size_t Size() const;

 private:
  void makeRoomLocked();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<EngineEvent> events_;
  std::size_t lost_ = 0;
};

}  // namespace kestrava::quicktransfer
