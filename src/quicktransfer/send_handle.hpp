// What a front end gives the engine to start a send (the items and one way to name the receiver)
// and the small handle it gets back: cancel, current status, valid while the engine knows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "quicktransfer/engine_events.hpp"
#include "quicktransfer/send/draft_item.hpp"

namespace kestrava::quicktransfer {

// A receiver at a known address whose certificate fingerprint the user supplies.
struct DirectTarget {
  std::string host;
  int port = 0;
  std::string certSHA256;
  std::string name = {};  // the device's name as the user knows it, shown and recorded; may be empty
};
// A connection code as shown by the receiver.
struct ConnectionCodeTarget {
  std::string code;
};
// Six digits that a receiver on the local network answers for.
struct PinTarget {
  std::string digits;
};
// A nearby device found by discovery, by its id or its name; waited for up to kNearbyWait.
struct NearbyTarget {
  std::string idOrName;
};
using SendTarget = std::variant<DirectTarget, ConnectionCodeTarget, PinTarget, NearbyTarget>;

inline constexpr std::chrono::seconds kNearbyWait{5};

struct SendRequest {
  std::vector<DraftItem> items;
  SendTarget target;
  std::optional<std::string> senderName;  // this device's name when not given
};

// "RESOLVING", "PREPARING", "WAITING", "SENDING", "COMPLETED", "FAILED", "CANCELLED",
// "RECONNECTING".
std::string_view SendStateText(SendState state);
bool Finished(SendState state);

struct SendStatus {
  std::string id;
  std::string peerName;  // known once the target is resolved
  SendState state = SendState::kResolving;
  std::int64_t confirmedBytes = 0;
  std::int64_t sentBytes = 0;
  std::int64_t totalBytes = 0;
  std::size_t itemCount = 0;
  std::string error;  // the failure's text once FAILED
  int attempt = 0;             // as in SendStateChanged
  std::int64_t resumedAt = 0;  // as in SendStateChanged
};

struct sendJob;

// Held by the front end; refers to the engine's send weakly, so it never keeps a send (or the
// engine) alive. Every call returns at once.
class SendHandle {
 public:
  SendHandle() = default;
  explicit SendHandle(std::weak_ptr<sendJob> job, std::string id)
      : job_(std::move(job)), id_(std::move(id)) {}

  const std::string& ID() const { return id_; }
  // False once the engine has closed or forgotten the send.
  bool Valid() const;
  // Asks for the polite cancellation; the outcome arrives as a TransferEnded.
  void Cancel() const;
  std::optional<SendStatus> Status() const;
  // Waits at most `d` for the send to finish; true when it has (or is no longer known).
  bool WaitFor(std::chrono::milliseconds d) const;

 private:
  std::weak_ptr<sendJob> job_;
  std::string id_;
};

}  // namespace kestrava::quicktransfer
