// The engine's event queue: order, coalescing of superseded events, and what a full queue gives
// up first.
#include "quicktransfer/internal/event_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::quicktransfer {
namespace {

// Each test pushes a row of events into a fresh EventQueue, takes the batch and compares it with
// the expected strings. The builders fill in what describe prints, and describe turns the batch
// into text, so a failed row shows readable lists. The first table leaves the queue room to spare
// and so sees only coalescing; the second makes it too small and sees what is dropped and how the
// loss is reported.
TransferProgress progress(std::string id, std::int64_t bytes) {
  return TransferProgress{std::move(id), "", Direction::kInbound, bytes, 100, {}};
}
TransferEnded ended(std::string id) {
  TransferEnded e;
  e.id = std::move(id);
  e.state = HistoryState::kCompleted;
  return e;
}

// A compact picture of a batch: "P:id:bytes", "E:id", "N:count", "S:name", "L:count", "W:id".
std::vector<std::string> describe(const std::vector<EngineEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* p = std::get_if<TransferProgress>(&e)) {
      out.push_back("P:" + p->id + ":" + std::to_string(p->confirmedBytes));
    } else if (const auto* t = std::get_if<TransferEnded>(&e)) {
      out.push_back("E:" + t->id);
    } else if (const auto* n = std::get_if<NearbyDevicesChanged>(&e)) {
      // Only the number of peers is printed, enough to tell the older snapshot with one peer (N:1)
      // from the empty one that replaces it (N:0).
      out.push_back("N:" + std::to_string(n->peers.size()));
    } else if (const auto* s = std::get_if<SettingsChanged>(&e)) {
      out.push_back("S:" + s->settings.DeviceName);
    } else if (const auto* l = std::get_if<EventsLost>(&e)) {
      out.push_back("L:" + std::to_string(l->count));
    } else if (const auto* w = std::get_if<OfferWithdrawn>(&e)) {
      out.push_back("W:" + w->sessionID);
    } else {
      // An event type without a branch above still takes a place in the list, so the comparison
      // fails instead of passing over it.
      out.push_back("?");
    }
  }
  return out;
}

SettingsChanged settings(std::string name) {
  SettingsChanged s;
  s.settings.DeviceName = std::move(name);
  return s;
}

TEST(EventQueue, KeepsOrderAndCoalescesWhatIsSuperseded) {
  struct Row {
    const char* why;
    std::vector<EngineEvent> pushed;
    std::vector<std::string> taken;
  };
  const std::vector<Row> rows = {
      {"order of arrival",
       {OfferWithdrawn{"s1", WithdrawReason::kCancelled}, ended("a"), ended("b")},
       {"W:s1", "E:a", "E:b"}},
      {"a newer count of the same transfer replaces the queued one, and moves behind what came "
       "between",
       {progress("a", 10), ended("x"), progress("a", 20)},
       {"E:x", "P:a:20"}},
      {"progress of different transfers is kept apart",
       {progress("a", 10), progress("b", 5), progress("a", 30)},
       {"P:b:5", "P:a:30"}},
      {"progress never overtakes the outcome that followed it",
       {progress("a", 10), ended("a")},
       {"P:a:10", "E:a"}},
      {"snapshots of one kind: only the newest waits",
       {NearbyDevicesChanged{{NearbyPeer{}}}, settings("one"), NearbyDevicesChanged{},
        settings("two")},
       {"N:0", "S:two"}},
  };
  for (const Row& row : rows) {
    // Eight places are more than the longest row needs (four events), so an event missing from the
    // batch was superseded, not dropped for lack of room.
    EventQueue q(8);
    for (const auto& e : row.pushed) q.Push(e);
    EXPECT_EQ(describe(q.Take()), row.taken) << row.why;
    EXPECT_TRUE(q.Take().empty()) << row.why << ": a batch is taken once";
  }
}

TEST(EventQueue, AFullQueueGivesUpProgressFirstAndReportsEveryLoss) {
  struct Row {
    const char* why;
    std::size_t capacity;
    std::vector<EngineEvent> pushed;
    std::vector<std::string> taken;
  };
  // In the first row a, x and b fill three places; when y arrives, the progress of a goes and no L
  // entry appears, as lost progress is not counted. In the third row z pushes out x and w pushes
  // out y, giving L:2 ahead of the two survivors.
  const std::vector<Row> rows = {
      {"the oldest progress makes room for an outcome",
       3,
       {progress("a", 1), ended("x"), progress("b", 2), ended("y")},
       {"E:x", "P:b:2", "E:y"}},
      {"progress makes room for progress",
       2,
       {progress("a", 1), progress("b", 2), progress("c", 3)},
       {"P:b:2", "P:c:3"}},
      {"with no progress left the oldest event goes, and the batch says so first",
       2,
       {ended("x"), ended("y"), ended("z"), ended("w")},
       {"L:2", "E:z", "E:w"}},
      {"a queue without room loses everything, visibly", 0, {ended("x")}, {"L:1"}},
  };
  for (const Row& row : rows) {
    EventQueue q(row.capacity);
    for (const auto& e : row.pushed) q.Push(e);
    // Size must be read before Take empties the queue. The loss report does not count against the
    // capacity: the third row takes three entries from a queue of two.
    EXPECT_LE(q.Size(), row.capacity) << row.why;
    EXPECT_EQ(describe(q.Take()), row.taken) << row.why;
    EXPECT_TRUE(q.Take().empty()) << row.why << ": the loss is reported once";
  }
}

}  // namespace
}  // namespace kestrava::quicktransfer
