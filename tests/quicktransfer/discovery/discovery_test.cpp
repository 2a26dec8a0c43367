// Discovery between test hosts on a private LAN: devices see each other and never themselves,
// renames, devices that stop, stale endpoints after an address change, and hand-made packets
// from a third host that the filters and folding must handle.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "quicktransfer/discovery/discovery.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "sysplatform/mdns/sockopt.hpp"

namespace kestrava::quicktransfer {
namespace {

using testsupport::TestLan;
using testsupport::WaitUntil;
namespace mdns = sysplatform::mdns;

// A TCP listener that accepts nothing: connects succeed through the kernel's backlog, which is
// all a liveness probe needs.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One device: its settings, identity, receiver stand-in and discovery, living on one host.
struct Device {
  std::mutex mu;
  Settings settings;
  std::string cert;
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Discovery> discovery;
  std::atomic<int> changes{0};

  void Rename(const std::string& name) {
    std::lock_guard lock(mu);
    settings.DeviceName = name;
  }
};

DiscoveryOptions fastOptions() {
  DiscoveryOptions o;
  o.service.expiryCheckPeriod = std::chrono::milliseconds(50);
  o.service.refreshPeriod = std::chrono::milliseconds(400);
  return o;
}

std::unique_ptr<Device> startDevice(TestLan& lan, int host, std::string name, std::string id,
                                    char certDigit) {
  auto d = std::make_unique<Device>();
  d->settings.DeviceID = std::move(id);
  d->settings.DeviceName = std::move(name);
  d->cert = std::string(64, certDigit);
  lan.RunIn(host, [&] {
    d->listener = std::make_unique<Listener>();
    Discovery::Host h;
    Device* raw = d.get();
    h.settings = [raw] {
      std::lock_guard lock(raw->mu);
      return raw->settings;
    };
    h.certSHA256 = d->cert;
    h.port = [raw] { return raw->listener->Port(); };
    h.onChange = [raw] { ++raw->changes; };
    h.clock = common::RealClock();
    d->discovery = std::make_unique<Discovery>(std::move(h), fastOptions());
    auto st = d->discovery->Start();
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
  });
  return d;
}

std::vector<std::string> names(const Device& d) {
  std::vector<std::string> out;
  for (const auto& p : d.discovery->NearbyPeers()) out.push_back(p.Name);
  return out;
}

class DiscoveryLan : public testsupport::LanTest<3> {};

TEST_F(DiscoveryLan, TwoDevicesSeeEachOtherNeverThemselves) {
  auto a = startDevice(*lan_, 0, "Alpha", "aaaaaaaa-0000-4000-8000-000000000001", 'a');
  auto b = startDevice(*lan_, 1, "Beta", "bbbbbbbb-0000-4000-8000-000000000002", 'b');
  ASSERT_TRUE(WaitUntil([&] { return names(*a) == std::vector<std::string>{"Beta"} &&
                                     names(*b) == std::vector<std::string>{"Alpha"}; }));
  EXPECT_EQ(a->discovery->NearbyPeers(),
            (std::vector<NearbyPeer>{{"bbbbbbbb-0000-4000-8000-000000000002", "Beta",
                                      TestLan::Address(1), b->listener->Port(), "Windows",
                                      b->cert, true, true}}));
  EXPECT_EQ(b->discovery->NearbyPeers().at(0).Host, TestLan::Address(0));
  EXPECT_EQ(b->discovery->NearbyPeers().at(0).Port, a->listener->Port());
  EXPECT_GT(a->changes.load(), 0);
  // Own announcements keep arriving through loop-back on every refresh round (400 ms); after a
  // few more rounds the list is still the other device only.
  lan_->RunIn(0, [&] { a->discovery->RefreshDiscovery(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(names(*a), std::vector<std::string>{"Beta"});

  auto status = lan_->RunIn(0, [&] { return a->discovery->LANStatus(); });
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.address, TestLan::Address(0));
  EXPECT_EQ(status.port, a->listener->Port());
}

TEST_F(DiscoveryLan, RenameReplacesTheEntry) {
  auto a = startDevice(*lan_, 0, "Alpha", "aaaaaaaa-0000-4000-8000-000000000001", 'a');
  auto b = startDevice(*lan_, 1, "Beta", "bbbbbbbb-0000-4000-8000-000000000002", 'b');
  ASSERT_TRUE(WaitUntil([&] { return names(*a) == std::vector<std::string>{"Beta"}; }));
  b->Rename("Gamma");
  lan_->RunIn(1, [&] { b->discovery->DeviceNameChanged(); });
  ASSERT_TRUE(WaitUntil([&] { return names(*a) == std::vector<std::string>{"Gamma"}; }));
  // An answer to a query that B read under the old name must not go out after its goodbye:
  // it would bring "Beta" back on A for a whole TTL. A few refresh rounds later it is still
  // the new name only.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(names(*a), std::vector<std::string>{"Gamma"});
}

// Two user accounts on one computer: one address, one device id derived from the machine, one
// name from its host name, two identities and two ports. Each lists the other, and keeps listing
// it: the device whose fingerprint sorts higher moves to "vm (2)", since two announcers of one
// instance name overwrite each other's records in every browser.
TEST_F(DiscoveryLan, TwoAccountsOnOneComputerSeeEachOther) {
  const std::string shared = "aaaaaaaa-0000-4000-8000-000000000001";
  auto low = startDevice(*lan_, 0, "vm", shared, '1');
  auto high = startDevice(*lan_, 0, "vm", shared, 'e');
  auto certs = [](const Device& d) {
    std::vector<std::string> out;
    for (const auto& p : d.discovery->NearbyPeers()) out.push_back(p.CertSHA256);
    return out;
  };
  auto settled = [&] {
    return certs(*low) == std::vector<std::string>{high->cert} &&
           certs(*high) == std::vector<std::string>{low->cert};
  };
  ASSERT_TRUE(WaitUntil(settled)) << certs(*low).size() << " " << certs(*high).size();
  const NearbyPeer seen = low->discovery->NearbyPeers().at(0);
  EXPECT_EQ(seen.Name, "vm");
  EXPECT_EQ(seen.ID, shared);
  EXPECT_EQ(seen.Port, high->listener->Port());
  EXPECT_EQ(high->discovery->NearbyPeers().at(0).Port, low->listener->Port());
  // Several refresh rounds later (400 ms each) neither has lost the other.
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(settled()) << "round " << round;
  }
}

TEST_F(DiscoveryLan, StoppedDeviceDisappears) {
  auto a = startDevice(*lan_, 0, "Alpha", "aaaaaaaa-0000-4000-8000-000000000001", 'a');
  auto b = startDevice(*lan_, 1, "Beta", "bbbbbbbb-0000-4000-8000-000000000002", 'b');
  ASSERT_TRUE(WaitUntil([&] { return names(*a).size() == 1; }));
  b->discovery->Close();
  ASSERT_TRUE(WaitUntil([&] { return names(*a).empty(); }));
  EXPECT_FALSE(b->discovery->Running());
  b->discovery->RefreshDiscovery();  // nothing once closed
}

TEST_F(DiscoveryLan, DisabledDiscoverySendsAndSeesNothing) {
  auto a = startDevice(*lan_, 0, "Alpha", "aaaaaaaa-0000-4000-8000-000000000001", 'a');
  Settings s;
  s.DeviceID = "cccccccc-0000-4000-8000-000000000003";
  s.DeviceName = "Quiet";
  DiscoveryOptions off = fastOptions();
  off.enabled = false;
  Discovery::Host h;
  h.settings = [s] { return s; };
  h.certSHA256 = std::string(64, 'c');
  h.port = [] { return std::uint16_t{4000}; };
  h.clock = common::RealClock();
  auto quiet = lan_->RunIn(1, [&] {
    auto d = std::make_unique<Discovery>(h, off);
    EXPECT_TRUE(d->Start());
    return d;
  });
  EXPECT_FALSE(quiet->Running());
  // Let a few refresh rounds pass on A: it never hears of "Quiet".
  const int rounds = a->changes.load();
  lan_->RunIn(0, [&] { a->discovery->RefreshDiscovery(); });
  WaitUntil([&] { return a->changes.load() > rounds + 2; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(names(*a).empty());
  EXPECT_TRUE(quiet->NearbyPeers().empty());
}

// ---- Hand-made packets: written byte by byte here, not by the service's packer. ----

class Bytes {
 public:
  Bytes& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
  Bytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
  Bytes& name(std::initializer_list<std::string_view> labels) {
    for (auto l : labels) {
      u8(static_cast<std::uint8_t>(l.size()));
      b_.insert(b_.end(), l.begin(), l.end());
    }
    return u8(0);
  }
  Bytes& raw(const std::vector<std::uint8_t>& more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  Bytes& text(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  std::size_t size() const { return b_.size(); }
  const std::vector<std::uint8_t>& data() const { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// PTR, SRV, TXT and A for one instance, owner names spelled out in full.
void appendInstance(Bytes& out, std::string_view instance, std::string_view host,
                    std::uint16_t port, const std::vector<std::string>& txt,
                    std::array<std::uint8_t, 4> addr) {
  Bytes target;
  target.name({instance, "_kestrava", "_tcp", "local"});
  out.name({"_kestrava", "_tcp", "local"}).u16(12).u16(1).u32(120).u16(
      static_cast<std::uint16_t>(target.size())).raw(target.data());
  Bytes hostName;
  hostName.name({host, "local"});
  out.name({instance, "_kestrava", "_tcp", "local"}).u16(33).u16(1).u32(120)
      .u16(static_cast<std::uint16_t>(6 + hostName.size())).u16(0).u16(0).u16(port)
      .raw(hostName.data());
  Bytes strings;
  for (const auto& s : txt) strings.u8(static_cast<std::uint8_t>(s.size())).text(s);
  out.name({instance, "_kestrava", "_tcp", "local"}).u16(16).u16(1).u32(120)
      .u16(static_cast<std::uint16_t>(strings.size())).raw(strings.data());
  out.name({host, "local"}).u16(1).u16(1).u32(120).u16(4).raw({addr[0], addr[1], addr[2], addr[3]});
}

TEST_F(DiscoveryLan, HandMadePacketsAreFilteredFoldedAndProbed) {
  auto a = startDevice(*lan_, 0, "Alpha", "aaaaaaaa-0000-4000-8000-000000000001", 'a');
  // Host 2 is a phone whose address changed: its stale record (higher collision number, so it
  // would win the fold) names an address nobody has; the fresh one names host 2 itself.
  auto phone = lan_->RunIn(2, [] { return std::make_unique<Listener>(); });
  const std::string phoneCert(64, 'd');
  const std::vector<std::string> phoneTXT = {
      "protocol=kbp1", "tls=1", "role=android", "guest=1", "certificate_sha256=" + phoneCert,
      "device_id=phone-1", "name=Pixel"};
  auto replace = [](std::vector<std::string> txt, std::string_view key, std::string value) {
    for (auto& s : txt) {
      if (s.starts_with(std::string(key) + "=")) s = std::string(key) + "=" + value;
    }
    return txt;
  };
  Bytes packet;
  packet.u16(0).u16(0x8400).u16(0).u16(7 * 4).u16(0).u16(0);
  appendInstance(packet, "Pixel (2)", "pixel-old", 40001, phoneTXT, {192, 168, 77, 250});
  appendInstance(packet, "Pixel", "pixel", phone->Port(), phoneTXT, {192, 168, 77, 12});
  // Filtered: no TLS, a "mac" without "quick", one with A's own fingerprint, a bad fingerprint,
  // and one at a carrier-grade address. Kept: another identity with A's device id, as a second
  // user account on A's computer would announce.
  appendInstance(packet, "NoTLS", "h1", 1000, replace(phoneTXT, "tls", "0"), {192, 168, 77, 12});
  appendInstance(packet, "Mac", "h2", 1000,
                 {"protocol=kbp1", "tls=1", "role=mac", "certificate_sha256=" + std::string(64, 'e')},
                 {192, 168, 77, 12});
  appendInstance(packet, "Account", "h3", 1000,
                 replace(replace(replace(phoneTXT, "device_id", "aaaaaaaa-0000-4000-8000-000000000001"),
                                 "certificate_sha256", std::string(64, '9')),
                         "name", "Second account"),
                 {192, 168, 77, 12});
  appendInstance(packet, "Mirror", "h4", 1000,
                 replace(phoneTXT, "certificate_sha256", std::string(64, 'a')), {192, 168, 77, 12});
  appendInstance(packet, "Odd", "h5", 1000, replace(phoneTXT, "certificate_sha256", "xyz"),
                 {192, 168, 77, 12});

  auto sock = lan_->RunIn(2, [] {
    auto s = std::make_unique<mdns::MulticastSocket>();
    EXPECT_TRUE(s->Open(mdns::kPort));
    EXPECT_TRUE(s->SetMulticastInterface(static_cast<int>(if_nametoindex("eth0"))));
    return s;
  });
  const std::vector<NearbyPeer> want{
      {"phone-1", "Pixel", TestLan::Address(2), phone->Port(), "Android", phoneCert, true, true},
      {"aaaaaaaa-0000-4000-8000-000000000001", "Second account", TestLan::Address(2), 1000,
       "Android", std::string(64, '9'), true, true}};
  // Resent while waiting: records are idempotent and a datagram may be lost before A listens.
  ASSERT_TRUE(WaitUntil([&] {
    sock->SendTo(packet.data(), mdns::kGroup, mdns::kPort);
    return a->discovery->NearbyPeers() == want;
  })) << names(*a).size();
}

// ---- Whole engines: discovery started by StartEngine and announcing the receiver's port. ----

class EngineOnHost {
 public:
  EngineOnHost(TestLan& lan, int host, std::string hostName) : lan_(lan), host_(host) {
    EngineEnvironment env;
    env.settings.hostName = [hostName] { return common::Result<std::string>(hostName); };
    env.settings.osName = "linux";
    env.settings.machineID = [] { return common::Result<std::string>(std::string("unused")); };
    env.settings.defaultReceiveDir = [this] {
      return common::Result<std::filesystem::path>(tmp_ / "Downloads");
    };
    env.settings.tempDir = [this] { return tmp_.path(); };
    env.clock = common::RealClock();
    env.discovery = fastOptions();
    engine_ = lan.RunIn(host, [&] {
      auto e = StartEngine(tmp_ / "cfg", [this] { ++changes_; }, nullptr, env);
      EXPECT_TRUE(e) << (e ? "" : e.error().Text());
      return e ? std::move(*e) : nullptr;
    });
  }
  Engine& operator*() { return *engine_; }
  Engine* operator->() { return engine_.get(); }
  template <class F>
  auto In(F&& fn) {
    return lan_.RunIn(host_, std::forward<F>(fn));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& p : engine_->NearbyPeers()) out.push_back(p.Name);
    return out;
  }

 private:
  TestLan& lan_;
  int host_;
  testsupport::TempDir tmp_;
  std::atomic<int> changes_{0};
  std::unique_ptr<Engine> engine_;
};

TEST_F(DiscoveryLan, EnginesFindEachOtherRenameAndLeave) {
  EngineOnHost a(*lan_, 0, "alpha-host");
  EngineOnHost b(*lan_, 1, "beta-host");
  ASSERT_TRUE(b.In([&] { return b->SetDeviceName("Beta Desk"); }));
  ASSERT_TRUE(WaitUntil([&] { return a.Names() == std::vector<std::string>{"Beta Desk"}; }))
      << a.Names().size();
  const auto settingsB = b->Settings();
  EXPECT_EQ(a->NearbyPeers(),
            (std::vector<NearbyPeer>{{settingsB.DeviceID, "Beta Desk", TestLan::Address(1),
                                      b->ReceiverPort(), "Windows",
                                      b->Identity()->CertSHA256Hex(), true, true}}));
  ASSERT_TRUE(WaitUntil([&] { return b.Names() == std::vector<std::string>{a->Settings().DeviceName}; }));

  auto status = a.In([&] { return a->LANStatus(); });
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.address, TestLan::Address(0));
  EXPECT_EQ(status.port, a->ReceiverPort());

  ASSERT_TRUE(b.In([&] { return b->SetDeviceName("Renamed"); }));
  ASSERT_TRUE(WaitUntil([&] { return a.Names() == std::vector<std::string>{"Renamed"}; }));

  // Trusting the peer keeps it listed, first.
  ASSERT_TRUE(a->TrustPeer(b->Identity()->CertSHA256Hex(), "Renamed", "Windows"));
  EXPECT_EQ(a.Names(), std::vector<std::string>{"Renamed"});

  b.In([&] { (void)b->Close(); });
  ASSERT_TRUE(WaitUntil([&] { return a.Names().empty(); }));
}

TEST_F(DiscoveryLan, EngineWithoutDiscoveryStaysQuiet) {
  EngineOnHost a(*lan_, 0, "alpha-host");
  testsupport::TempDir tmp;
  EngineEnvironment env;
  env.settings.hostName = [] { return common::Result<std::string>(std::string("quiet")); };
  env.settings.osName = "linux";
  env.settings.machineID = [] { return common::Result<std::string>(std::string("unused")); };
  env.settings.defaultReceiveDir = [&] { return common::Result<std::filesystem::path>(tmp / "dl"); };
  env.settings.tempDir = [&] { return tmp.path(); };
  env.clock = common::RealClock();
  env.discovery.enabled = false;
  auto quiet = lan_->RunIn(1, [&] { return StartEngine(tmp / "cfg", nullptr, nullptr, env); });
  ASSERT_TRUE(quiet) << quiet.error().Text();
  (*quiet)->RefreshDiscovery();
  EXPECT_TRUE((*quiet)->NearbyPeers().empty());
  auto status = lan_->RunIn(1, [&] { return (*quiet)->LANStatus(); });
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.address, TestLan::Address(1));
  EXPECT_EQ(status.port, (*quiet)->ReceiverPort());
  a.In([&] { a->RefreshDiscovery(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_TRUE(a.Names().empty());
}

}  // namespace
}  // namespace kestrava::quicktransfer
