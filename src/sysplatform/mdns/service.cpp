// The service's socket work and background tasks: joining, sending on every LAN interface, the
// reader with its one reused buffer, and the expiry and re-announce timer.
#include "sysplatform/mdns/service.hpp"

#include <algorithm>
#include <utility>

#include "common/strings.hpp"
#include "sysplatform/mdns/instance_name.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

// How long the reader waits for a datagram before looking at the cancel flag; bounds Close.
constexpr std::chrono::milliseconds kReadPoll{200};

// Keeps the first occurrence of each index in list order: candidates on interfaces 3, 5, 3 give 3,
// 5. An interface with several addresses is thus joined once and sent on once.
std::vector<int> distinctIndices(const std::vector<netif::Candidate>& list) {
  std::vector<int> out;
  for (const auto& c : list) {
    if (std::find(out.begin(), out.end(), c.InterfaceIndex) == out.end()) {
      out.push_back(c.InterfaceIndex);
    }
  }
  return out;
}

}  // namespace

bool queryMatchesAdvertisement(const Message& query, const Advertisement& adv) {
  // Built with the same function as the announcement, so the fallback names used for sending are
  // matched as well.
  const AdvertisedNames names = advertisedNames(adv.InstanceName, adv.ServiceType, adv.HostLabel);
  const std::string service = common::ToLowerASCII(names.service);
  const std::string instance = common::ToLowerASCII(names.instance);
  const std::string host = common::ToLowerASCII(names.host);
  for (const Question& q : query.questions) {
    const std::string name = common::ToLowerASCII(q.name);
    if (name == service || name == instance || name == host) return true;
  }
  return false;
}

// cache_ is built from the member serviceType_, not from the parameter, which has been moved from
// by then; this relies on serviceType_ being declared before cache_.
Service::Service(std::string serviceType, PeersCallback onPeers, ServiceOptions options)
    : serviceType_(std::move(serviceType)),
      onPeers_(std::move(onPeers)),
      options_(std::move(options)),
      cache_(serviceType_) {}

// The order matters: the socket is open and the advertisement stored before the threads start, and
// the first query goes out once the reader can take its answers. The callback may therefore run
// before Start has returned.
common::Result<std::unique_ptr<Service>> Service::Start(std::string_view serviceType,
                                                        std::optional<Advertisement> adv,
                                                        PeersCallback onPeers,
                                                        ServiceOptions options) {
  if (!options.clock) options.clock = common::RealClock();
  std::unique_ptr<Service> svc(
      new Service(canonicalDomain(serviceType), std::move(onPeers), std::move(options)));
  // On failure the half-built service is destroyed through Close, which finds no thread to join
  // and no advertisement to say goodbye for.
  if (auto st = svc->socket_.Open(kPort); !st) return std::unexpected(st.error());
  svc->socket_.SetLoopback(true);
  svc->joinLANInterfaces(true);
  if (adv) {
    adv->ServiceType = svc->serviceType_;
    // Written without mu_ because neither background thread exists yet; after this point adv_ is
    // only touched under the lock.
    svc->adv_ = std::move(adv);
  }
  // The raw pointer stays valid: the service lives on the heap, cannot be copied, and its
  // destructor joins both threads.
  svc->reader_ = std::thread([s = svc.get()] { s->readerLoop(); });
  svc->timer_ = std::thread([s = svc.get()] { s->timerLoop(); });
  svc->Refresh();
  svc->announceCurrent(kAnnounceTTL);
  return svc;
}

Service::~Service() { Close(); }

void Service::joinLANInterfaces(bool fallbackToAll) {
  auto list = netif::DiscoverLANIPv4();
  int joined = 0;
  if (list) {
    for (int index : distinctIndices(*list)) {
      if (socket_.JoinGroup(kGroup, index)) ++joined;
    }
  }
  // The fallback is for the first join only. On a later refresh, interfaces that already hold the
  // membership refuse a second one, so a count of zero is normal there and must not trigger it.
  if (fallbackToAll && joined == 0) {
    for (int index : netif::MulticastInterfaceIndices()) socket_.JoinGroup(kGroup, index);
  }
}

// Interfaces are looked up anew for each packet, so one that appeared since the last send is
// included. With none found, a single copy leaves through whatever interface the socket is
// currently set to.
void Service::sendMulticast(std::span<const std::uint8_t> packet) {
  auto list = netif::DiscoverLANIPv4();
  std::lock_guard lock(sendMu_);
  if (!list || list->empty()) {
    socket_.SendTo(packet, kGroup, kPort);
    return;
  }
  for (int index : distinctIndices(*list)) {
    // An interface that cannot be selected is skipped, otherwise the packet would go out again on
    // the previous one; the remaining interfaces still get their copy.
    if (socket_.SetMulticastInterface(index)) socket_.SendTo(packet, kGroup, kPort);
  }
}

void Service::announce(const Advertisement& adv, std::uint32_t ttl) {
  auto packet = BuildAnnouncementPacket(ttl, adv);
  if (!packet) return;
  sendMulticast(*packet);
}

// Holds announceMu_ across both the copy and the send, but mu_ only for the copy, so Peers and
// packet handling do not wait for the network. Does nothing without an advertisement. A TTL of 0
// makes the same packet a goodbye.
void Service::announceCurrent(std::uint32_t ttl, const Message* query) {
  std::lock_guard announcing(announceMu_);
  std::optional<Advertisement> current;
  {
    std::lock_guard lock(mu_);
    current = adv_;
  }
  if (!current || (query != nullptr && !queryMatchesAdvertisement(*query, *current))) return;
  announce(*current, ttl);
}

// Swaps the stored advertisement and sends under one hold of announceMu_, so an answer on the
// reader thread goes out either wholly before the goodbye or with the new data.
void Service::UpdateAdvertisement(Advertisement adv) {
  adv.ServiceType = serviceType_;
  std::lock_guard announcing(announceMu_);
  std::optional<Advertisement> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(adv_, adv);
  }
  // Compares the sanitised names, since those are what peers see: two raw spellings that sanitise
  // alike need no goodbye. A change of only port, TXT, address or host label sends just the new
  // records.
  if (old && SanitizeInstanceName(old->InstanceName, kInstanceFallback) !=
                 SanitizeInstanceName(adv.InstanceName, kInstanceFallback)) {
    announce(*old, 0);
  }
  announce(adv, kAnnounceTTL);
}

void Service::Refresh() {
  joinLANInterfaces(false);
  if (auto query = BuildBrowseQuery(serviceType_)) sendMulticast(*query);
}

// closeMu_ is held to the end, so a second caller, including the destructor, returns only after
// the first has finished the whole shutdown.
void Service::Close() {
  std::lock_guard closeLock(closeMu_);
  if (closed_) return;
  closed_ = true;
  {
    // Set under timerMu_ so the change cannot fall between a waiter's check of the flag and its
    // sleep; the notify would then be lost and the timer would sleep until its next deadline.
    std::lock_guard lock(timerMu_);
    cancelled_ = true;
  }
  timerCv_.notify_all();
  // The reader notices the cancel within one poll period; the socket is closed only after both
  // tasks are gone so no thread ever uses a closed (or reused) handle. The goodbye goes out
  // after them too: an answer to a query or a refresh sent just after it would bring this
  // device back on every peer for another full TTL.
  if (reader_.joinable()) reader_.join();
  if (timer_.joinable()) timer_.join();
  announceCurrent(0);
  socket_.Close();
}

std::vector<PeerService> Service::Peers() const {
  std::lock_guard lock(mu_);
  return cache_.Snapshot(options_.clock->Now());
}

void Service::handlePacket(std::span<const std::uint8_t> packet,
                           const std::optional<netif::IPv4Addr>& sender) {
  auto msg = ParseMessage(packet);
  if (!msg) return;
  // Answered before the cache is touched and without returning, because a query may carry records
  // too and those are still ingested below.
  if (!msg->IsResponse() && !msg->questions.empty()) announceCurrent(kAnnounceTTL, &*msg);
  if (msg->answers.empty() && msg->additionals.empty()) return;
  std::vector<PeerService> snapshot;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    const auto now = options_.clock->Now();
    // The snapshot is taken under the same lock and with the same time as the change, so it shows
    // exactly that state. The callback runs after the lock is released and may call Peers.
    if (cache_.Ingest(*msg, sender, now) && onPeers_) {
      snapshot = cache_.Snapshot(now);
      report = true;
    }
  }
  if (report) onPeers_(snapshot);
}

void Service::readerLoop() {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  while (!cancelled_) {
    auto got = socket_.Receive(buffer, kReadPoll);
    if (!got) {
      // A persistent socket error must not spin: wait one poll period before trying again.
      std::unique_lock lock(timerMu_);
      timerCv_.wait_for(lock, kReadPoll, [&] { return cancelled_.load(); });
      continue;
    }
    // A quiet poll period is not an error; the loop just looks at the flag again.
    if (!*got) continue;
    // Only the received part of the buffer is passed on, as the rest may hold bytes of an earlier
    // datagram. The buffer is reused, so the span is good for this call only.
    handlePacket(std::span<const std::uint8_t>(buffer.data(), (*got)->size), (*got)->from);
  }
}

void Service::runExpiry() {
  std::vector<PeerService> snapshot;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    const auto now = options_.clock->Now();
    if (cache_.Expire(now) && onPeers_) {
      snapshot = cache_.Snapshot(now);
      report = true;
    }
  }
  if (report) onPeers_(snapshot);
}

// Sleeps until the nearer of two deadlines; with the default periods it wakes at about 5, 10, 12
// and 15 seconds. It uses the steady clock, while the expiry itself goes by options_.clock, which
// tests can move.
void Service::timerLoop() {
  using steady = std::chrono::steady_clock;
  auto nextExpiry = steady::now() + options_.expiryCheckPeriod;
  auto nextRefresh = steady::now() + options_.refreshPeriod;
  for (;;) {
    {
      std::unique_lock lock(timerMu_);
      if (timerCv_.wait_until(lock, std::min(nextExpiry, nextRefresh),
                              [&] { return cancelled_.load(); })) {
        return;
      }
    }
    const auto now = steady::now();
    if (now >= nextExpiry) {
      // Counted from now rather than from the missed deadline, so a late wake-up causes one run
      // and not a burst of catch-up runs.
      nextExpiry = now + options_.expiryCheckPeriod;
      runExpiry();
    }
    if (now >= nextRefresh) {
      nextRefresh = now + options_.refreshPeriod;
      Refresh();
      announceCurrent(kAnnounceTTL);
    }
  }
}

}  // namespace kestrava::sysplatform::mdns
