// Nearby devices: this device's advertisement, the filtering and folding of what the multicast
// DNS browser reports, liveness probes of doubtful endpoints, and the sorted list the screens show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/version.hpp"
#include "common/thread_group.hpp"
#include "quicktransfer/settings.hpp"
#include "sysplatform/mdns/records.hpp"
#include "sysplatform/mdns/service.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::quicktransfer {

inline constexpr std::string_view kDiscoveryServiceType = "_kestrava._tcp.local.";
// The application's version as announced (the one the settings screen shows).
inline constexpr std::string_view kGatewayVersion = common::kAppVersion;
inline constexpr std::string_view kDefaultDeviceLabel = "Kestrava Desktop";
inline constexpr std::string_view kHostLabelPrefix = "kestrava-";
inline constexpr std::chrono::milliseconds kProbeTimeout{350};
// How much longer than a probe's own time-out Close waits for the probes still running.
inline constexpr std::chrono::milliseconds kProbeCloseSlack{1'000};
inline constexpr std::chrono::seconds kDeadEndpointFor{90};

// One discovered device.
struct NearbyPeer {
  std::string ID;
  std::string Name;
  std::string Host;  // dotted IPv4
  int Port = 0;
  std::string Platform;  // "Android", "iOS", "iPadOS", "macOS", "Linux", "Windows"
  std::string CertSHA256;
  bool SupportsBatch = false;
  bool SupportsFolders = false;

  bool operator==(const NearbyPeer&) const = default;
};

// The working record while folding.
struct mdnsCandidate {
  NearbyPeer peer;
  int collisionGen = 1;
  common::TimePoint expiresAt;
  std::string endpointKey;  // "host:port"
};

// What this device's address and receiver port are, as the screens show them.
struct LANStatusInfo {
  std::string address;  // empty when there is no usable local address
  int port = 0;
  bool ok = false;

  bool operator==(const LANStatusInfo&) const = default;
};

// The preferred LAN address of this machine with the receiver's `port` (0 when none runs).
LANStatusInfo LANStatusFor(int port);

// Discovery's knobs; the defaults are the product's. Tests shorten periods and time-outs.
struct DiscoveryOptions {
  bool enabled = true;  // false: no multicast at all (tests, settings-only tools)
  std::chrono::milliseconds probeTimeout = kProbeTimeout;
  std::chrono::milliseconds deadFor = kDeadEndpointFor;
  sysplatform::mdns::ServiceOptions service;
};

// ---- The rules, pure so that tables can test them. ----

// "Pixel (3)" -> ("Pixel", 3); anything else -> (trimmed text, 1).
std::pair<std::string, int> stripBonjourCollisionSuffix(std::string_view instanceName);
// The platform shown for a service's TXT record (its role already accepted).
std::string platformFromTXT(const sysplatform::mdns::TXTMap& txt);
// A reported service as a candidate, or nothing when a filter rejects it (including this device,
// known by its fingerprint).
std::optional<mdnsCandidate> candidateFromService(const sysplatform::mdns::PeerService& svc,
                                                  std::string_view ownCertSHA256);
struct FoldResult {
  std::vector<NearbyPeer> peers;    // sorted by name (lower case), then id
  std::vector<std::string> probes;  // endpoint keys to probe, each once, in the order found
};
// One entry per fingerprint, then one per id; `dead` are the endpoints that failed a probe.
FoldResult foldCandidates(const std::vector<mdnsCandidate>& candidates,
                          const std::set<std::string>& dead);
// Stable: trusted fingerprints first, the name order kept within each part.
std::vector<NearbyPeer> trustedFirst(std::vector<NearbyPeer> peers,
                                     const std::vector<TrustedPeer>& trusted);
// The nearby device a user names on the command line: the one whose id is `query`, else the
// only one whose name is `query` (exactly, else ignoring ASCII case). Fails when none matches or
// when a name is shared, since sending to a guess would be worse than asking for the id.
common::Result<NearbyPeer> FindNearbyPeer(const std::vector<NearbyPeer>& peers,
                                          std::string_view query);
// The instance name announced for a device name after `collisionGen` - 1 name collisions.
std::string instanceNameFor(std::string_view deviceName, int collisionGen);
// Multicast DNS here does not probe for names, so two devices may announce one instance name (two
// user accounts on one computer take the same name from its host name). Each record of that name
// then overwrites the other's in every browser, and neither device stays listed. When the
// browser reports this device's instance name with another fingerprint, the device whose
// fingerprint sorts higher yields: the generation it should announce under, else `collisionGen`.
int nextCollisionGen(const std::vector<sysplatform::mdns::PeerService>& services,
                     std::string_view ownInstance, std::string_view ownCertSHA256,
                     int collisionGen);
// The advertisement for a device name, id, fingerprint, receiver port and local address; the
// instance name carries the collision suffix, the TXT name the device name alone.
sysplatform::mdns::Advertisement buildAdvertisement(std::string_view deviceName,
                                                    std::string_view deviceID,
                                                    std::string_view certSHA256,
                                                    std::uint16_t port,
                                                    std::optional<sysplatform::netif::IPv4Addr> ip,
                                                    int collisionGen = 1);

// A TCP connect with a time-out, closed at once; true when it connected.
bool probeTCP(const std::string& endpointKey, std::chrono::milliseconds timeout);

// The engine's discovery: owns the mDNS service and the nearby list. Guards its own fields with
// its own mutex, which is never held while calling the engine, the mDNS service or a callback.
class Discovery {
 public:
  // What discovery asks of its engine.
  struct Host {
    std::function<Settings()> settings;  // a copy of the current settings
    std::string certSHA256;              // this device's fingerprint
    std::function<std::uint16_t()> port;  // the receiver's listening port
    std::function<void()> onChange;
    std::shared_ptr<const common::Clock> clock;
  };

  Discovery(Host host, DiscoveryOptions options);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Builds the advertisement and starts the mDNS service; its error is for the engine to log
  // and tolerate (the list then stays empty). Nothing when discovery is disabled.
  common::Status Start();
  bool Running() const;

  void onMDNSPeers(const std::vector<sysplatform::mdns::PeerService>& services);
  std::vector<NearbyPeer> NearbyPeers() const;
  LANStatusInfo LANStatus() const;
  // Re-announces from the current device name and queries at once; nothing when not running.
  void RefreshDiscovery();
  // The device name changed: replace the running advertisement.
  void DeviceNameChanged();
  // Closes the mDNS service (with goodbyes) and waits for running probes, at most
  // kProbeCloseSlack beyond the probe time-out; a probe still running then is joined on
  // destruction.
  void Close();

 private:
  sysplatform::mdns::Advertisement currentAdvertisement() const;
  // Moves the announcement from collision generation `from` to `to`, unless it moved meanwhile.
  void yieldInstanceName(int from, int to);
  void probeEndpointLiveness(const std::string& endpointKey);
  // Folds the latest browser report against the endpoints known dead and publishes the list,
  // unless a newer fold started meanwhile (reports and probes finish in any order).
  void republish();

  const Host host_;
  const DiscoveryOptions options_;

  std::unique_ptr<sysplatform::mdns::Service> mdnsSvc_;  // set once by Start, reset by Close

  mutable std::mutex mu_;
  std::vector<NearbyPeer> peers_;
  std::vector<sysplatform::mdns::PeerService> lastRawMDNS_;
  std::uint64_t foldGeneration_ = 0;  // of the newest fold started; only it may publish
  std::map<std::string, common::TimePoint> deadEndpoints_;
  std::set<std::string> probingEP_;
  bool closed_ = false;
  int collisionGen_ = 1;  // of the announced instance name; back to 1 when the name changes
  mutable std::mutex lifeMu_;  // serialises Start, RefreshDiscovery, DeviceNameChanged and Close
  // Last, so that a probe still running after Close's bound is joined before anything it uses
  // goes.
  common::ThreadGroup probes_;
};

}  // namespace kestrava::quicktransfer
