// Discovery's rules (filters, platform names, collision suffixes, folding, order) and the
// engine-side component that runs the mDNS service and the liveness probes.
#include "quicktransfer/discovery/discovery.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/host_port.hpp"
#include "common/strings.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "sysplatform/mdns/instance_name.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace mdns = sysplatform::mdns;
namespace netif = sysplatform::netif;

// A missing key reads as an empty string, so the filters and fallbacks below treat an absent entry
// and an empty one alike.
std::string txtValue(const mdns::TXTMap& txt, std::string_view key) {
  auto it = txt.find(std::string(key));
  return it == txt.end() ? std::string() : it->second;
}

// The id breaks ties, so "pixel" and "Pixel", equal once lowered, still get a fixed order and the
// list does not depend on the order of the browser's report.
bool lessByNameThenID(const NearbyPeer& a, const NearbyPeer& b) {
  const std::string an = common::ToLowerASCII(a.Name);
  const std::string bn = common::ToLowerASCII(b.Name);
  if (an != bn) return an < bn;
  return a.ID < b.ID;
}

// Picks one candidate of a group and collects the group's endpoints worth probing.
const mdnsCandidate* pickOne(const std::vector<const mdnsCandidate*>& group,
                             const std::set<std::string>& dead,
                             std::vector<std::string>& probes) {
  std::vector<std::string> endpoints;
  for (const auto* c : group) {
    if (std::find(endpoints.begin(), endpoints.end(), c->endpointKey) == endpoints.end()) {
      endpoints.push_back(c->endpointKey);
    }
  }
  // A group with a single endpoint leaves nothing to choose between, so its endpoint is not
  // probed. With two or more, each one not known dead is queued.
  if (endpoints.size() > 1) {
    for (const auto& ep : endpoints) {
      // `probes` is shared by both passes of foldCandidates, so an endpoint the first pass queued
      // may come up again in the second and must not be added twice.
      if (!dead.contains(ep) && std::find(probes.begin(), probes.end(), ep) == probes.end()) {
        probes.push_back(ep);
      }
    }
  }
  std::vector<const mdnsCandidate*> considered;
  for (const auto* c : group) {
    if (!dead.contains(c->endpointKey)) considered.push_back(c);
  }
  // When every endpoint of the group is dead the whole group is considered again: the device stays
  // listed, and min_element never gets an empty range, whose result could not be dereferenced.
  if (considered.empty()) considered = group;
  // "Less" means preferred here: the higher collision generation wins, then the later expiry, then
  // the higher port. A generation 2 record beats a generation 1 record even if that one expires
  // later. On a full tie min_element returns the first, so the record reported earlier stays.
  return *std::min_element(considered.begin(), considered.end(),
                           [](const mdnsCandidate* a, const mdnsCandidate* b) {
                             if (a->collisionGen != b->collisionGen) {
                               return a->collisionGen > b->collisionGen;
                             }
                             if (a->expiresAt != b->expiresAt) return a->expiresAt > b->expiresAt;
                             return a->peer.Port > b->peer.Port;
                           });
}

// Groups by `key` in the order keys first appear, and picks one per group.
template <class KeyFn>
std::vector<mdnsCandidate> foldBy(const std::vector<mdnsCandidate>& in, KeyFn key,
                                  const std::set<std::string>& dead,
                                  std::vector<std::string>& probes) {
  // The map iterates by key, so the order of first appearance is kept separately.
  std::vector<std::string> order;
  // The groups point into `in`, which must stay unchanged until the picks have been copied into
  // `out`.
  std::map<std::string, std::vector<const mdnsCandidate*>> groups;
  for (const auto& c : in) {
    const std::string k = key(c);
    auto [it, inserted] = groups.try_emplace(k);
    if (inserted) order.push_back(k);
    it->second.push_back(&c);
  }
  std::vector<mdnsCandidate> out;
  for (const auto& k : order) out.push_back(*pickOne(groups[k], dead, probes));
  return out;
}

}  // namespace

// In "Pixel (3)" the parenthesis opens at index 6 of 9 characters, so the digits are 9 - 6 - 2 = 1
// character from index 7. "Pixel(3)", without the space, stays whole with generation 1.
std::pair<std::string, int> stripBonjourCollisionSuffix(std::string_view instanceName) {
  const std::string_view text = common::TrimSpace(instanceName);
  auto whole = std::pair<std::string, int>{std::string(text), 1};
  if (text.empty() || text.back() != ')') return whole;
  const std::size_t open = text.rfind('(', text.size() - 1);
  // The test for 0 comes before the look at `open - 1`, which would otherwise wrap around and read
  // outside the text.
  if (open == std::string_view::npos || open == 0 || text[open - 1] != ' ') return whole;
  const std::string_view before = common::TrimSpace(text.substr(0, open));
  if (before.empty()) return whole;
  const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  // from_chars would accept a minus sign, so the characters are checked first and "Pixel (-3)"
  // remains a plain name.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return whole;
  }
  int n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Too many digits for an int make from_chars report an error, and the text then counts as a
  // name. So do "(0)" and "(1)", since generation 1 is announced without a suffix.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || n <= 1) return whole;
  return {std::string(before), n};
}

// The role settles Android and iOS. A "mac" role goes on to `os`, which is how a desktop that
// announces role "mac" with os "windows" is shown as Windows. An unknown or missing `os` gives
// "macOS".
std::string platformFromTXT(const mdns::TXTMap& txt) {
  const std::string role = txtValue(txt, "role");
  if (role == "android") return "Android";
  if (role == "ios") return "iOS";
  const std::string os = common::ToLowerASCII(txtValue(txt, "os"));
  if (os == "ios") return "iOS";
  if (os == "ipados") return "iPadOS";
  if (os == "linux") return "Linux";
  if (os == "windows") return "Windows";
  return "macOS";
}

// All filters run before anything is built. `ownCertSHA256` must already be lower case, because it
// is compared directly with the lowered fingerprint; republish lowers it.
std::optional<mdnsCandidate> candidateFromService(const mdns::PeerService& svc,
                                                  std::string_view ownCertSHA256) {
  const auto& txt = svc.TXT;
  if (txtValue(txt, "protocol") != "kbp1" || txtValue(txt, "tls") != "1") return std::nullopt;
  const std::string role = txtValue(txt, "role");
  if (role != "android" && role != "mac" && role != "ios") return std::nullopt;
  // A "mac" record must also carry quick=1 and an "android" record guest=1; an "ios" record needs
  // neither.
  if (role == "mac" && txtValue(txt, "quick") != "1") return std::nullopt;
  if (role == "android" && txtValue(txt, "guest") != "1") return std::nullopt;
  // Lowered once here, so that foldBy groups one certificate together however its sender spelled
  // the hex digits.
  const std::string cert = common::ToLowerASCII(txtValue(txt, "certificate_sha256"));
  if (!IsSHA256Hex(cert)) return std::nullopt;
  const std::string deviceID = txtValue(txt, "device_id");
  // Only the fingerprint says that a record is this device's own: a second user account on this
  // computer shares its device id (derived from the machine) and is still another device.
  if (cert == ownCertSHA256) return std::nullopt;
  if (!netif::isPrivateLANIPv4(svc.Addr)) return std::nullopt;

  mdnsCandidate c;
  c.peer.Platform = platformFromTXT(txt);
  // Without a device id the first 16 characters of the fingerprint stand in, so the fold by id
  // does not merge all devices that announce none.
  c.peer.ID = deviceID.empty() ? cert.substr(0, 16) : deviceID;
  // The generation comes from the instance name even when the TXT name is the one shown; pickOne
  // ranks by it.
  auto [base, gen] = stripBonjourCollisionSuffix(svc.InstanceName);
  c.collisionGen = gen;
  std::string name(common::TrimSpace(txtValue(txt, "name")));
  // The name falls back from the TXT entry to the instance name without its suffix, then to the
  // raw instance name.
  if (name.empty()) name = base;
  if (name.empty()) name = svc.InstanceName;
  c.peer.Name = std::move(name);
  c.peer.Host = svc.Addr.ToString();
  c.peer.Port = svc.Port;
  // This string identifies the endpoint in the dead and probing sets, and probeTCP parses it back,
  // so its form must suit all three.
  c.endpointKey = common::FormatHostPort(c.peer.Host, svc.Port);
  // An Android record counts as supporting batches and folders even without the TXT flags.
  c.peer.SupportsBatch = txtValue(txt, "batch") == "1" || role == "android";
  c.peer.SupportsFolders = txtValue(txt, "folders") == "1" || role == "android";
  c.peer.CertSHA256 = cert;
  c.expiresAt = svc.ExpiresAt;
  return c;
}

// The second pass sees only the winners of the first. Records (cert A, id 1), (cert A, id 1) and
// (cert B, id 1) become two after the first pass and one after the second; both passes add to the
// same probe list.
FoldResult foldCandidates(const std::vector<mdnsCandidate>& candidates,
                          const std::set<std::string>& dead) {
  FoldResult r;
  auto byCert = foldBy(
      candidates, [](const mdnsCandidate& c) { return c.peer.CertSHA256; }, dead, r.probes);
  auto byID = foldBy(byCert, [](const mdnsCandidate& c) { return c.peer.ID; }, dead, r.probes);
  for (auto& c : byID) r.peers.push_back(std::move(c.peer));
  std::sort(r.peers.begin(), r.peers.end(), lessByNameThenID);
  return r;
}

// Both sides are lowered, so the case of a stored fingerprint does not matter.
std::vector<NearbyPeer> trustedFirst(std::vector<NearbyPeer> peers,
                                     const std::vector<TrustedPeer>& trusted) {
  std::set<std::string> fingerprints;
  for (const auto& t : trusted) fingerprints.insert(common::ToLowerASCII(t.CertSHA256));
  std::stable_partition(peers.begin(), peers.end(), [&](const NearbyPeer& p) {
    return fingerprints.contains(common::ToLowerASCII(p.CertSHA256));
  });
  return peers;
}

// An id match wins over any name. With devices "Pixel" and "pixel", the query "Pixel" finds one
// exact match and returns it, while "PIXEL" matches none exactly and both in the second round, so
// it fails.
common::Result<NearbyPeer> FindNearbyPeer(const std::vector<NearbyPeer>& peers,
                                          std::string_view query) {
  for (const auto& p : peers) {
    if (p.ID == query) return p;
  }
  const std::string lowered = common::ToLowerASCII(query);
  for (const bool ignoreCase : {false, true}) {
    std::vector<const NearbyPeer*> named;
    for (const auto& p : peers) {
      if (ignoreCase ? common::ToLowerASCII(p.Name) == lowered : p.Name == query) {
        named.push_back(&p);
      }
    }
    if (named.size() == 1) return *named.front();
    // Several exact matches fail at once: the looser round could only match as many or more.
    if (named.size() > 1) {
      return common::Fail(fmt::format("{} nearby devices are named \"{}\"; give the id instead",
                                      named.size(), query));
    }
  }
  return common::Fail(fmt::format("no nearby device \"{}\" found", query));
}

// Both republish and buildAdvertisement get the name here, so the name checked for collisions is
// formed just like the one announced.
std::string instanceNameFor(std::string_view deviceName, int collisionGen) {
  return mdns::WithCollisionSuffix(mdns::SanitizeInstanceName(deviceName, kDefaultDeviceLabel),
                                   collisionGen);
}

// The strict comparison makes exactly one of two devices yield. If this one has "b2..." and the
// other "a1...", this one goes from 1 to 2 and the other stays; a device's own record compares
// equal and changes nothing. One call moves at most one step, and a clash under the new name is
// found by a later fold.
int nextCollisionGen(const std::vector<mdns::PeerService>& services, std::string_view ownInstance,
                     std::string_view ownCertSHA256, int collisionGen) {
  const std::string own = common::ToLowerASCII(ownInstance);
  const std::string ownCert = common::ToLowerASCII(ownCertSHA256);
  for (const auto& svc : services) {
    if (common::ToLowerASCII(svc.InstanceName) != own) continue;
    const std::string cert = common::ToLowerASCII(txtValue(svc.TXT, "certificate_sha256"));
    if (IsSHA256Hex(cert) && cert < ownCert) return collisionGen + 1;
  }
  return collisionGen;
}

mdns::Advertisement buildAdvertisement(std::string_view deviceName, std::string_view deviceID,
                                       std::string_view certSHA256, std::uint16_t port,
                                       std::optional<netif::IPv4Addr> ip, int collisionGen) {
  mdns::Advertisement adv;
  const std::string label = mdns::SanitizeInstanceName(deviceName, kDefaultDeviceLabel);
  adv.InstanceName = instanceNameFor(deviceName, collisionGen);
  adv.ServiceType = std::string(kDiscoveryServiceType);
  adv.HostLabel = std::string(kHostLabelPrefix) + std::string(deviceID.substr(0, 8));
  adv.Port = port;
  adv.IPv4 = ip;
  // These entries must pass the filters in candidateFromService on the receiving side: protocol,
  // tls, role with quick, and a valid fingerprint.
  adv.TXT = {
      {"protocol", "kbp1"},
      {"gateway_version", std::string(kGatewayVersion)},
      {"tls", "1"},
      {"role", "mac"},
      {"os", "windows"},
      {"guest", "1"},
      {"quick", "1"},
      {"batch", "1"},
      {"folders", "1"},
      {"device_id", std::string(deviceID)},
      {"name", label},
      {"certificate_sha256", common::ToLowerASCII(certSHA256)},
  };
  return adv;
}

// Blocks the calling thread for up to about `timeout`. A malformed key, a refused connection and a
// time-out all give false.
bool probeTCP(const std::string& endpointKey, std::chrono::milliseconds timeout) {
  const std::size_t colon = endpointKey.rfind(':');
  if (colon == std::string::npos) return false;
  auto ip = netif::IPv4Addr::Parse(std::string_view(endpointKey).substr(0, colon));
  unsigned port = 0;
  const std::string_view portText = std::string_view(endpointKey).substr(colon + 1);
  auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The port is parsed into a wider type so that 70000 is refused here; the cast below would turn
  // it into 70000 - 65536 = 4464. The `ptr` check rejects trailing text such as "80x".
  if (!ip || ec != std::errc() || ptr != portText.data() + portText.size() || port == 0 ||
      port > 65535) {
    return false;
  }
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(ip->HostOrder()),
                                         static_cast<unsigned short>(port));
  bool done = false;
  boost::system::error_code result;
  socket.async_connect(endpoint, [&](const boost::system::error_code& e) {
    done = true;
    result = e;
  });
  // Returns early once the handler has run, because no work is left then.
  io.run_for(timeout);
  if (!done) {
    boost::system::error_code ignored;
    // Closing cancels the pending connect, so the run below ends promptly. The handler writes to
    // locals of this function and must have finished before they go.
    socket.close(ignored);
    io.restart();
    io.run();  // lets the aborted handler finish before the socket goes away
    return false;
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  return !result;
}

// ---------------------------------------------------------------- the component

Discovery::Discovery(Host host, DiscoveryOptions options)
    : host_(std::move(host)), options_(std::move(options)) {}

Discovery::~Discovery() { Close(); }

// Takes mu_ itself, so callers may hold lifeMu_ but not mu_.
mdns::Advertisement Discovery::currentAdvertisement() const {
  const Settings s = host_.settings();
  std::optional<netif::IPv4Addr> ip;
  if (auto c = netif::PreferredLANIPv4()) ip = c->IP;
  int gen = 1;
  {
    std::lock_guard lock(mu_);
    gen = collisionGen_;
  }
  return buildAdvertisement(s.DeviceName, s.DeviceID, host_.certSHA256,
                            host_.port ? host_.port() : 0, ip, gen);
}

// Where both locks are needed, lifeMu_ is taken before mu_. A second Start with a running service
// and a Start after Close both succeed without doing anything.
common::Status Discovery::Start() {
  std::lock_guard life(lifeMu_);
  if (!options_.enabled || mdnsSvc_) return common::Ok();
  {
    std::lock_guard lock(mu_);
    if (closed_) return common::Ok();
  }
  mdns::ServiceOptions svcOptions = options_.service;
  if (!svcOptions.clock) svcOptions.clock = host_.clock;
  auto svc = mdns::Service::Start(
      kDiscoveryServiceType, currentAdvertisement(),
      [this](const std::vector<mdns::PeerService>& services) { onMDNSPeers(services); },
      svcOptions);
  if (!svc) return std::unexpected(svc.error());
  mdnsSvc_ = std::move(*svc);
  return common::Ok();
}

// Waits for lifeMu_, which Close holds while it waits for the browser and the probes, so this must
// not be called from onChange, which runs on their threads.
bool Discovery::Running() const {
  std::lock_guard life(lifeMu_);
  return mdnsSvc_ != nullptr;
}

// The whole report is kept, so that a failed probe can have it folded again without waiting for
// the browser.
void Discovery::onMDNSPeers(const std::vector<mdns::PeerService>& services) {
  {
    std::lock_guard lock(mu_);
    lastRawMDNS_ = services;
  }
  republish();
}

// Works in two locked steps with the folding in between. If a report starts fold 7 and a probe
// then starts fold 8, fold 7 finds the counter at 8 and leaves without publishing, whichever
// finishes first.
void Discovery::republish() {
  std::vector<mdns::PeerService> services;
  std::set<std::string> dead;
  std::uint64_t generation = 0;
  int collisionGen = 1;
  {
    std::lock_guard lock(mu_);
    services = lastRawMDNS_;
    generation = ++foldGeneration_;
    collisionGen = collisionGen_;
    const auto now = host_.clock->Now();
    // Dead marks lapse only here, with no timer: an endpoint marked at second 10 for 90 seconds
    // counts again in the first fold from second 100 on.
    std::erase_if(deadEndpoints_, [&](const auto& kv) { return kv.second <= now; });
    for (const auto& [key, until] : deadEndpoints_) dead.insert(key);
  }
  // The heavy part runs without the lock.
  const Settings s = host_.settings();
  const std::string ownCert = common::ToLowerASCII(host_.certSHA256);
  const int yieldTo =
      nextCollisionGen(services, instanceNameFor(s.DeviceName, collisionGen), ownCert, collisionGen);
  // Done before the generation check, so even an outdated fold may yield; yieldInstanceName itself
  // refuses a stale step.
  if (yieldTo != collisionGen) yieldInstanceName(collisionGen, yieldTo);
  std::vector<mdnsCandidate> candidates;
  for (const auto& svc : services) {
    if (auto c = candidateFromService(svc, ownCert)) candidates.push_back(*c);
  }
  FoldResult folded = foldCandidates(candidates, dead);

  std::vector<std::string> toProbe;
  {
    std::lock_guard lock(mu_);
    if (generation != foldGeneration_) return;  // a newer fold publishes instead
    peers_ = std::move(folded.peers);
    if (!closed_) {
      for (const auto& ep : folded.probes) {
        // The insert fails for an endpoint already being probed, which keeps it to one probe at a
        // time.
        if (probingEP_.insert(ep).second) toProbe.push_back(ep);
      }
    }
  }
  for (const auto& ep : toProbe) {
    if (!probes_.Spawn([this, ep] { probeEndpointLiveness(ep); })) {
      // Closing, or no thread to be had: a later fold asks again.
      std::lock_guard lock(mu_);
      probingEP_.erase(ep);
    }
  }
  // Called with mu_ released, since the callback may ask for NearbyPeers, which locks it. It
  // follows every published fold, even one that left the list as it was.
  if (host_.onChange) host_.onChange();
}

void Discovery::yieldInstanceName(int from, int to) {
  // On the browser's or a probe's thread: Close holds the life lock while it waits for both, so
  // a busy lock is not waited for; the next report or fold finds the collision again.
  std::unique_lock life(lifeMu_, std::try_to_lock);
  if (!life.owns_lock() || !mdnsSvc_) return;
  {
    std::lock_guard lock(mu_);
    // Two folds may find the same collision: the first moves 1 to 2, and the second, still asking
    // to move from 1, changes nothing. A reset by DeviceNameChanged is respected in the same way.
    if (collisionGen_ != from) return;
    collisionGen_ = to;
  }
  // lifeMu_ is still held, so Close cannot destroy the service during this call.
  mdnsSvc_->UpdateAdvertisement(currentAdvertisement());
}

void Discovery::probeEndpointLiveness(const std::string& endpointKey) {
  const bool alive = probeTCP(endpointKey, options_.probeTimeout);
  bool rerun = false;
  {
    std::lock_guard lock(mu_);
    // Cleared before the new fold, which could not queue this endpoint again otherwise.
    probingEP_.erase(endpointKey);
    if (!alive) {
      deadEndpoints_[endpointKey] = host_.clock->Now() + options_.deadFor;
      // Only a failure calls for a new fold, since it takes an endpoint out of the choice.
      rerun = !lastRawMDNS_.empty() && !closed_;
    } else {
      deadEndpoints_.erase(endpointKey);
    }
  }
  if (rerun) republish();
}

// Trust is applied on each read rather than in the fold, so trusting a device reorders the list
// without a new report.
std::vector<NearbyPeer> Discovery::NearbyPeers() const {
  const Settings s = host_.settings();
  std::vector<NearbyPeer> copy;
  {
    std::lock_guard lock(mu_);
    copy = peers_;
  }
  return trustedFirst(std::move(copy), s.TrustedPeers);
}

// The port is filled in even when there is no usable address; `ok` speaks for the address alone.
LANStatusInfo LANStatusFor(int port) {
  LANStatusInfo info;
  info.port = port;
  if (auto c = netif::PreferredLANIPv4()) {
    info.address = c->IP.ToString();
    info.ok = true;
  }
  return info;
}

LANStatusInfo Discovery::LANStatus() const { return LANStatusFor(host_.port ? host_.port() : 0); }

void Discovery::RefreshDiscovery() {
  std::lock_guard life(lifeMu_);
  if (!mdnsSvc_) return;
  // The advertisement is rebuilt first, so a changed address or port is announced before the query
  // goes out.
  mdnsSvc_->UpdateAdvertisement(currentAdvertisement());
  mdnsSvc_->Refresh();
}

void Discovery::DeviceNameChanged() {
  std::lock_guard life(lifeMu_);
  {
    // Reset even when no service runs, so that a later Start announces the name without a suffix.
    std::lock_guard lock(mu_);
    collisionGen_ = 1;  // a new name has collided with nothing yet
  }
  if (!mdnsSvc_) return;
  mdnsSvc_->UpdateAdvertisement(currentAdvertisement());
}

void Discovery::Close() {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    // Set before the service closes, so that a fold still under way queues no further probes.
    closed_ = true;
  }
  if (mdnsSvc_) {
    mdnsSvc_->Close();
    mdnsSvc_.reset();
  }
  // Probes end within their connect time-out; none starts once closed.
  (void)probes_.Join(std::chrono::steady_clock::now() + options_.probeTimeout + kProbeCloseSlack);
}

}  // namespace kestrava::quicktransfer
