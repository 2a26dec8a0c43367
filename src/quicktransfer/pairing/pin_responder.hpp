// The receiving side of PIN pairing: a UDP responder that answers a query for a registered
// room with that room's sealed invitation.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace kestrava::quicktransfer {

// The receiving side's UDP responder. Never reports errors: malformed and unknown queries get no
// answer, and a responder that could not bind any port keeps rooms but never answers.
class PinPairResponder {
 public:
  ~PinPairResponder();
  PinPairResponder(const PinPairResponder&) = delete;
  PinPairResponder& operator=(const PinPairResponder&) = delete;

  // Stores `payload` under `room` for 120 s, replacing an earlier entry, and drops expired rooms.
  void Register(std::string_view room, std::string_view payload);
  // Stops answering and releases the socket; the socket's close error, once. Later calls succeed.
  common::Status Close();

  // The bound port, 0 when none could be bound.
  int Port() const { return port_; }
  std::size_t RoomCount() const;

 private:
  struct roomEntry {
    std::string payload;
    common::TimePoint expiresAt;
  };
  struct io;

  explicit PinPairResponder(std::shared_ptr<const common::Clock> clock);
  friend std::unique_ptr<PinPairResponder> StartPinPairResponder(
      int port, std::shared_ptr<const common::Clock> clock);

  void armRead();
  void onDatagram(std::size_t n);
  std::optional<std::string> lookup(std::string_view room);

  const std::shared_ptr<const common::Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, roomEntry, std::less<>> rooms_;
  std::unique_ptr<io> io_;  // the socket and its event loop; none when no port was bound
  int port_ = 0;
  std::atomic<bool> closed_{false};
  std::mutex closeMu_;
  std::thread thread_;
};

// Binds `port` on every IPv4 address, or an ephemeral port when that one is taken; never fails.
std::unique_ptr<PinPairResponder> StartPinPairResponder(
    int port, std::shared_ptr<const common::Clock> clock = common::RealClock());

}  // namespace kestrava::quicktransfer
