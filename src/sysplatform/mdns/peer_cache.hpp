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
// Instances one sender address may bring into the cache, so that a single host flooding the
// network with invented names leaves room for every other device.
inline constexpr std::size_t kMaxInstancesPerSender = 32;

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
    std::optional<netif::IPv4Addr> sender;  // whose packet created it, when known
  };
  using instanceMap = std::map<std::string, partialInstance>;

  // The instance for a full instance name, created when missing; nothing when the name is not
  // "<label>.<service type>", the cache is full or `sender` holds its share.
  partialInstance* instanceFor(const std::string& name, const std::optional<netif::IPv4Addr>& sender,
                               common::TimePoint now, bool& changed);
  bool removeInstance(const std::string& name);
  instanceMap::iterator eraseInstance(instanceMap::iterator it);
  // One record each; true when it changed the cache.
  bool ingestAddress(const ResourceRecord& rr);
  bool ingestPointer(const ResourceRecord& rr, const std::optional<netif::IPv4Addr>& sender,
                     common::TimePoint now);
  bool ingestService(const ResourceRecord& rr, const std::optional<netif::IPv4Addr>& sender,
                     common::TimePoint now);
  bool ingestText(const ResourceRecord& rr, const std::optional<netif::IPv4Addr>& sender,
                  common::TimePoint now);
  // Instances take the newest address of their host, whichever record brought it.
  bool refreshAddresses();

  std::string serviceType_;
  std::string serviceLower_;
  instanceMap instances_;  // by lower-case full instance name
  std::map<netif::IPv4Addr, std::size_t> perSender_;  // instances created by each sender
  std::map<std::string, netif::IPv4Addr> hostAddrs_;  // by lower-case host name
};

}  // namespace kestrava::sysplatform::mdns
