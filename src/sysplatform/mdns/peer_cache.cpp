// Joining PTR, SRV, TXT and A records into instances: A records first so that a packet's own
// address records serve its SRV records, then the rest in order, then addresses again.
#include "sysplatform/mdns/peer_cache.hpp"

#include <algorithm>
#include <chrono>

#include "common/strings.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

// Builds a list of service instances from mDNS records that arrive in any order and in separate
// packets. Ingest feeds each record to a handler that creates or updates a partial instance, while
// host addresses live in their own map and are joined by host name. Snapshot shows an instance
// only once it has a port and an address and has not expired. Handlers return whether stored data
// changed; a mere renewal of the expiry time does not count.
common::TimePoint after(common::TimePoint now, std::uint32_t ttlSeconds) {
  return now + std::chrono::seconds(ttlSeconds);
}

}  // namespace

PeerCache::PeerCache(std::string serviceType)
    : serviceType_(std::move(serviceType)), serviceLower_(common::ToLowerASCII(serviceType_)) {}

// Finds or creates the instance for a full name, or returns null when the name is not under the
// service type or a limit is reached. Existing instances are returned before the limits are
// checked, so a full cache still accepts updates to them.
PeerCache::partialInstance* PeerCache::instanceFor(const std::string& name,
                                                   const std::optional<netif::IPv4Addr>& sender,
                                                   common::TimePoint now, bool& changed) {
  const std::string lower = common::ToLowerASCII(name);
  // The extra 1 is the dot before the service type. For "_x._tcp.local." this is 15, so
  // "Desk._x._tcp.local." has its dot at index 4 and keeps "Desk" as the instance name.
  const std::size_t suffix = serviceLower_.size() + 1;
  if (lower.size() <= suffix || !lower.ends_with(serviceLower_) ||
      lower[lower.size() - suffix] != '.') {
    return nullptr;
  }
  auto it = instances_.find(lower);
  if (it != instances_.end()) return &it->second;
  if (instances_.size() >= kMaxInstances) return nullptr;
  if (sender) {
    std::size_t& held = perSender_[*sender];
    if (held >= kMaxInstancesPerSender) return nullptr;
    // Counted here and released in eraseInstance, so the two must stay paired.
    ++held;
  }
  partialInstance inst;
  inst.instanceName = name.substr(0, name.size() - suffix);
  inst.serviceType = serviceType_;
  // A provisional lifetime; the calling handler replaces it with the record's own TTL.
  inst.expiresAt = after(now, kAnnounceTTL);
  // The instance stays charged to the sender that first caused it, even when others update it
  // later.
  inst.sender = sender;
  changed = true;
  return &instances_.emplace(lower, std::move(inst)).first->second;
}

// Erasing directly from instances_ would leave the sender's count too high and in time block its
// new instances. Returns the next iterator so that Expire can go on.
PeerCache::instanceMap::iterator PeerCache::eraseInstance(instanceMap::iterator it) {
  if (const auto& sender = it->second.sender) {
    if (auto held = perSender_.find(*sender); held != perSender_.end() && --held->second == 0) {
      perSender_.erase(held);
    }
  }
  return instances_.erase(it);
}

bool PeerCache::removeInstance(const std::string& name) {
  auto it = instances_.find(common::ToLowerASCII(name));
  if (it == instances_.end()) return false;
  eraseInstance(it);
  return true;
}

bool PeerCache::Ingest(const Message& msg, const std::optional<netif::IPv4Addr>& sender,
                       common::TimePoint now) {
  std::vector<const ResourceRecord*> records;
  records.reserve(msg.answers.size() + msg.additionals.size());
  for (const auto& rr : msg.answers) records.push_back(&rr);
  for (const auto& rr : msg.additionals) records.push_back(&rr);

  // Addresses first, so that a service record in the same message finds its host's.
  bool changed = false;
  for (const ResourceRecord* rr : records) {
    // The handler stands left of || so that it runs even when changed is already true.
    if (rr->type == kTypeA) changed = ingestAddress(*rr) || changed;
  }
  for (const ResourceRecord* rr : records) {
    if (rr->type == kTypePTR) changed = ingestPointer(*rr, sender, now) || changed;
    if (rr->type == kTypeSRV) changed = ingestService(*rr, sender, now) || changed;
    if (rr->type == kTypeTXT) changed = ingestText(*rr, sender, now) || changed;
  }
  return refreshAddresses() || changed;
}

bool PeerCache::ingestAddress(const ResourceRecord& rr) {
  const std::string host = common::ToLowerASCII(rr.name);
  const netif::IPv4Addr addr{rr.a};
  // A zero TTL withdraws the host's address. Instances that already copied it keep it, so nothing
  // visible changes.
  if (rr.ttl == 0) {
    hostAddrs_.erase(host);
    return false;
  }
  auto it = hostAddrs_.find(host);
  if (it == hostAddrs_.end()) {
    // The limit applies to new hosts only; a known host can still change its address.
    if (hostAddrs_.size() >= kMaxHostAddrs) return false;
    hostAddrs_.emplace(host, addr);
    return true;
  }
  if (it->second == addr) return false;
  it->second = addr;
  return true;
}

bool PeerCache::ingestPointer(const ResourceRecord& rr,
                              const std::optional<netif::IPv4Addr>& sender,
                              common::TimePoint now) {
  if (common::ToLowerASCII(rr.name) != serviceLower_) return false;
  // A zero TTL is a goodbye: the instance goes at once instead of waiting to expire.
  if (rr.ttl == 0) return removeInstance(rr.target);
  bool changed = false;
  if (partialInstance* inst = instanceFor(rr.target, sender, now, changed)) {
    inst->expiresAt = after(now, rr.ttl);
  }
  return changed;
}

bool PeerCache::ingestService(const ResourceRecord& rr,
                              const std::optional<netif::IPv4Addr>& sender,
                              common::TimePoint now) {
  if (rr.ttl == 0) return removeInstance(rr.name);
  bool changed = false;
  partialInstance* inst = instanceFor(rr.name, sender, now, changed);
  if (inst == nullptr) return changed;
  if (inst->port != rr.port || inst->hostTarget != rr.target) {
    inst->port = rr.port;
    inst->hostTarget = rr.target;
    changed = true;
  }
  auto host = hostAddrs_.find(common::ToLowerASCII(rr.target));
  if (host != hostAddrs_.end()) {
    if (inst->addr != host->second) {
      inst->addr = host->second;
      changed = true;
    }
  } else if (!inst->addr && sender) {
    // Without an address record, the packet's sender stands in for the host. refreshAddresses
    // replaces it once a matching A record is known.
    inst->addr = *sender;
    changed = true;
  }
  inst->expiresAt = after(now, rr.ttl);
  return changed;
}

bool PeerCache::ingestText(const ResourceRecord& rr, const std::optional<netif::IPv4Addr>& sender,
                           common::TimePoint now) {
  // A withdrawn TXT record is ignored; only PTR and SRV goodbyes remove an instance.
  if (rr.ttl == 0) return false;
  bool changed = false;
  partialInstance* inst = instanceFor(rr.name, sender, now, changed);
  if (inst == nullptr) return changed;
  TXTMap decoded = decodeTXTStrings(rr.txt);
  if (decoded != inst->txt) {
    inst->txt = std::move(decoded);
    changed = true;
  }
  inst->expiresAt = after(now, rr.ttl);
  return changed;
}

// Applies addresses learned after an instance's SRV record, including a host's move to a new
// address.
bool PeerCache::refreshAddresses() {
  bool changed = false;
  for (auto& [key, inst] : instances_) {
    if (inst.hostTarget.empty()) continue;
    auto host = hostAddrs_.find(common::ToLowerASCII(inst.hostTarget));
    if (host != hostAddrs_.end() && inst.addr != host->second) {
      inst.addr = host->second;
      changed = true;
    }
  }
  return changed;
}

bool PeerCache::Expire(common::TimePoint now) {
  bool removed = false;
  for (auto it = instances_.begin(); it != instances_.end();) {
    if (it->second.expiresAt <= now) {
      it = eraseInstance(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<PeerService> PeerCache::Snapshot(common::TimePoint now) const {
  std::vector<PeerService> out;
  for (const auto& [key, inst] : instances_) {
    // Checks expiry itself, so the result is right even if Expire has not run yet.
    if (inst.expiresAt <= now || inst.port == 0 || !inst.addr) continue;
    out.push_back(PeerService{inst.instanceName, inst.serviceType, inst.hostTarget, *inst.addr,
                              inst.port, inst.txt, inst.expiresAt});
  }
  std::sort(out.begin(), out.end(), [](const PeerService& a, const PeerService& b) {
    if (a.InstanceName != b.InstanceName) return a.InstanceName < b.InstanceName;
    return a.Addr < b.Addr;
  });
  return out;
}

}  // namespace kestrava::sysplatform::mdns
