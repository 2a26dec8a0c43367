// The records heard so far, joined into service instances: ingestion of A, PTR, SRV and TXT
// records, expiry and the sorted snapshot of complete peers. Not locked: its owner locks.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sysplatform/mdns/dns_message.hpp"
#include "sysplatform/mdns/records.hpp"

namespace kestrava::sysplatform::mdns {

// A peer on the LAN can invent any number of names; past these the cache takes no new ones
// (known ones still update) until expiry or goodbyes make room.
inline constexpr std::size_t kMaxInstances = 1024;
inline constexpr std::size_t kMaxHostAddrs = 1024;

class PeerCache {
 public:
  explicit PeerCache(std::string serviceType);

  // Ingests the answers, then the additionals, of one message; true when anything changed.
  bool Ingest(const Message& msg, const std::optional<netif::IPv4Addr>& sender,
              common::TimePoint now);
  // Removes instances whose expiry is not after `now`; true when any was removed.
  bool Expire(common::TimePoint now);
  // Complete, unexpired instances sorted by instance name, then address.
  std::vector<PeerService> Snapshot(common::TimePoint now) const;

  std::size_t InstanceCount() const { return instances_.size(); }
  std::size_t HostCount() const { return hostAddrs_.size(); }

 private:
  struct partialInstance {
    std::string instanceName;
    std::string serviceType;
    std::string hostTarget;
    std::uint16_t port = 0;
    TXTMap txt;
    std::optional<netif::IPv4Addr> addr;
    common::TimePoint expiresAt;
  };

  // The instance for a full instance name, created when missing; nothing when the name is not
  // "<label>.<service type>" or the cache is full.
  partialInstance* instanceFor(const std::string& name, common::TimePoint now, bool& changed);
  bool removeInstance(const std::string& name);

  std::string serviceType_;
  std::string serviceLower_;
  std::map<std::string, partialInstance> instances_;  // by lower-case full instance name
  std::map<std::string, netif::IPv4Addr> hostAddrs_;  // by lower-case host name
};

}  // namespace kestrava::sysplatform::mdns
