// The multicast DNS service for one service type: announces this device's instance, answers
// queries for it, browses for others and reports complete peers to its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "sysplatform/mdns/peer_cache.hpp"
#include "sysplatform/mdns/records.hpp"
#include "sysplatform/mdns/sockopt.hpp"

namespace kestrava::sysplatform::mdns {

inline constexpr netif::IPv4Addr kGroup{{224, 0, 0, 251}};
inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::size_t kReadBufferSize = 9000;

// The full sorted list of complete peers, each time it changes; called with no lock held from
// the service's reader or timer thread.
using PeersCallback = std::function<void(const std::vector<PeerService>&)>;

// Timing of the background tasks; tests shorten the periods and move the clock.
struct ServiceOptions {
  std::shared_ptr<const common::Clock> clock;  // for expiry; the real clock when empty
  std::chrono::milliseconds expiryCheckPeriod{5000};
  std::chrono::milliseconds refreshPeriod{12000};
};

// Whether a query asks for something the advertisement answers for: the first question whose
// name, in lower case, is the service, instance or host domain. Type and class do not matter.
bool queryMatchesAdvertisement(const Message& query, const Advertisement& adv);

class Service {
 public:
  // Opens the socket (its failure is the only error), joins the group, starts the reader and the
  // timer, queries at once and announces `adv` when given.
  static common::Result<std::unique_ptr<Service>> Start(std::string_view serviceType,
                                                        std::optional<Advertisement> adv,
                                                        PeersCallback onPeers,
                                                        ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Replaces what is announced; a new instance name first says goodbye for the old one.
  void UpdateAdvertisement(Advertisement adv);
  // Re-joins the group and sends a browse query now.
  void Refresh();
  // Stops both tasks, says goodbye and closes the socket; bounded in time, idempotent. Not to be
  // called from the callback.
  void Close();

  std::vector<PeerService> Peers() const;
  const std::string& ServiceType() const { return serviceType_; }

  // Packet handling as the reader does it, for one datagram.
  void handlePacket(std::span<const std::uint8_t> packet,
                    const std::optional<netif::IPv4Addr>& sender);

 private:
  Service(std::string serviceType, PeersCallback onPeers, ServiceOptions options);

  void readerLoop();
  void timerLoop();
  void runExpiry();
  void announce(const Advertisement& adv, std::uint32_t ttl);
  // Sends the advertisement as it is now; with `query`, only when the query asks for it.
  void announceCurrent(std::uint32_t ttl, const Message* query = nullptr);
  void sendMulticast(std::span<const std::uint8_t> packet);
  void joinLANInterfaces(bool fallbackToAll);

  const std::string serviceType_;
  const PeersCallback onPeers_;
  const ServiceOptions options_;

  // Reading the advertisement and sending it are one step under this lock (taken before mu_):
  // an answer read under an old name must never go out after that name's goodbye, or peers
  // would show the old name again for a whole TTL.
  std::mutex announceMu_;
  mutable std::mutex mu_;  // guards adv_ and cache_
  std::optional<Advertisement> adv_;
  PeerCache cache_;

  MulticastSocket socket_;
  std::mutex sendMu_;  // the outgoing interface and the send that follows go together

  std::atomic<bool> cancelled_{false};
  std::mutex timerMu_;
  std::condition_variable timerCv_;
  std::thread reader_;
  std::thread timer_;
  std::mutex closeMu_;
  bool closed_ = false;
};

}  // namespace kestrava::sysplatform::mdns
