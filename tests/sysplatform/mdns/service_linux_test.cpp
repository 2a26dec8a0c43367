// The service between hosts on a private test LAN: announcing, browsing, renames with goodbyes,
// hosts that stop or vanish, and answering queries.
#include "sysplatform/mdns/service.hpp"

#include <net/if.h>

#include <gtest/gtest.h>

#include "support/netns.hpp"

namespace kestrava::sysplatform::mdns {
namespace {

using testsupport::TestLan;
using testsupport::WaitUntil;
// Runs real services on separate hosts of a test LAN and waits until the peer lists they report
// reach an expected state. Each test starts its services through startOn, which enters the host's
// network and hooks up a Recorder; the service then delivers lists to that Recorder while the test
// thread polls it with WaitUntil. Options with short periods keep the waits brief, and one test
// hands in its own clock to make records run out.
constexpr std::string_view kType = "_kestrava._tcp.local.";

// The latest list a service reported, readable from the test thread.
class Recorder {
 public:
  // The returned callback holds a pointer to this Recorder, so the Recorder must outlive the
  // service. The tests declare recorders before services, which destroys them in the right order.
  PeersCallback Callback() {
    return [this](const std::vector<PeerService>& peers) {
      std::lock_guard lock(mu_);
      latest_ = peers;
      ++calls_;
    };
  }
  std::vector<PeerService> Latest() const {
    // The list is copied out under the lock, so callers can walk it while a newer one arrives.
    std::lock_guard lock(mu_);
    return latest_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    // Locking is left to Latest: mu_ is not recursive, and taking it here as well would deadlock.
    for (const auto& p : Latest()) out.push_back(p.InstanceName);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<PeerService> latest_;
  int calls_ = 0;
};

// hostIndex has to be the host the service will run on, since it decides the advertised address.
Advertisement advert(std::string name, std::string host, std::uint16_t port, int hostIndex) {
  Advertisement a;
  a.InstanceName = std::move(name);
  a.HostLabel = std::move(host);
  a.Port = port;
  a.IPv4 = netif::IPv4Addr::Parse(TestLan::Address(hostIndex));
  // The name parameter has been moved from by now, so the TXT value is read from a.InstanceName.
  a.TXT = {{"name", a.InstanceName}, {"protocol", "kbp1"}};
  return a;
}

ServiceOptions fastOptions(std::shared_ptr<const common::Clock> clock = nullptr) {
  ServiceOptions o;
  o.clock = std::move(clock);
  o.expiryCheckPeriod = std::chrono::milliseconds(50);
  o.refreshPeriod = std::chrono::milliseconds(300);
  return o;
}

// A failed start records a test failure with the error text and returns null, so callers check the
// pointer before using it.
std::unique_ptr<Service> startOn(TestLan& lan, int host, std::optional<Advertisement> adv,
                                 Recorder& rec, ServiceOptions options = fastOptions()) {
  auto svc = lan.RunIn(host, [&] { return Service::Start(kType, adv, rec.Callback(), options); });
  EXPECT_TRUE(svc) << (svc ? "" : svc.error().Text());
  return svc ? std::move(*svc) : nullptr;
}

// Three hosts, numbered 0 to 2; the third serves only as the bare listener of the query test.
class MdnsServiceLan : public testsupport::LanTest<3> {};

TEST_F(MdnsServiceLan, TwoHostsSeeEachOtherAndThemselves) {
  Recorder ra, rb;
  auto a = startOn(*lan_, 0, advert("Alpha", "kestrava-aaaa", 4001, 0), ra);
  auto b = startOn(*lan_, 1, advert("Beta", "kestrava-bbbb", 4002, 1), rb);
  ASSERT_TRUE(a && b);
  const std::vector<std::string> both = {"Alpha", "Beta"};
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == both && rb.Names() == both; }))
      << "a saw " << ra.Names().size() << ", b saw " << rb.Names().size();
  // The wait has just shown that the names are in the order Alpha, Beta, so index 1 is Beta here
  // and index 0 is Alpha below.
  const PeerService beta = ra.Latest()[1];
  EXPECT_EQ(beta.ServiceType, kType);
  EXPECT_EQ(beta.HostTarget, "kestrava-bbbb.local.");
  EXPECT_EQ(beta.Addr.ToString(), TestLan::Address(1));
  EXPECT_EQ(beta.Port, 4002);
  EXPECT_EQ(beta.TXT, (TXTMap{{"name", "Beta"}, {"protocol", "kbp1"}}));
  const PeerService alpha = rb.Latest()[0];
  EXPECT_EQ(alpha.Addr.ToString(), TestLan::Address(0));
  EXPECT_EQ(alpha.Port, 4001);
  // Peers() asks the service directly and must agree with what the callback delivered.
  auto direct = a->Peers();
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[1].InstanceName, "Beta");
  EXPECT_EQ(direct[1].Port, 4002);
}

TEST_F(MdnsServiceLan, RenameSaysGoodbyeAndNewNameAppears) {
  Recorder ra, rb;
  auto a = startOn(*lan_, 0, advert("Alpha", "kestrava-aaaa", 4001, 0), ra);
  auto b = startOn(*lan_, 1, advert("Beta", "kestrava-bbbb", 4002, 1), rb);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == std::vector<std::string>{"Alpha", "Beta"}; }));
  // Only the instance name changes; host label, address and port stay, so it is the name alone
  // that makes Beta a different peer.
  lan_->RunIn(1, [&] { b->UpdateAdvertisement(advert("Gamma", "kestrava-bbbb", 4002, 1)); });
  // Without the goodbye "Beta" would stay for its 120-second life.
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == std::vector<std::string>{"Alpha", "Gamma"}; }))
      << ra.Names().size();
}

TEST_F(MdnsServiceLan, HostThatClosesDisappears) {
  Recorder ra, rb;
  auto a = startOn(*lan_, 0, advert("Alpha", "kestrava-aaaa", 4001, 0), ra);
  auto b = startOn(*lan_, 1, advert("Beta", "kestrava-bbbb", 4002, 1), rb);
  ASSERT_TRUE(a && b);
  // Both names must be seen first, or the one-name list awaited below could be the state before
  // Beta was ever heard.
  ASSERT_TRUE(WaitUntil([&] { return ra.Names().size() == 2; }));
  b->Close();
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == std::vector<std::string>{"Alpha"}; }));
  b->Close();  // idempotent
}

TEST_F(MdnsServiceLan, HostThatVanishesExpires) {
  auto clock = std::make_shared<common::ManualClock>();
  Recorder ra, rb;
  // Only A gets the manual clock, because it is A's view of Beta that has to expire.
  auto a = startOn(*lan_, 0, advert("Alpha", "kestrava-aaaa", 4001, 0), ra, fastOptions(clock));
  auto b = startOn(*lan_, 1, advert("Beta", "kestrava-bbbb", 4002, 1), rb);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(WaitUntil([&] { return ra.Names().size() == 2; }));
  // Cut B off without a goodbye; A's own records keep coming back through loop-back.
  ASSERT_TRUE(lan_->LinkDown(1));
  // 121 seconds is just past the 120-second record life. The link must be down before this, or B's
  // next refresh, at most about 300 ms away, would bring Beta back.
  clock->Advance(std::chrono::seconds(121));
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == std::vector<std::string>{"Alpha"}; }));
}

TEST_F(MdnsServiceLan, AnswersQueriesForItsNamesOnly) {
  Recorder ra;
  // No periodic announcements during the test: every announcement heard is an answer.
  ServiceOptions quiet = fastOptions();
  quiet.refreshPeriod = std::chrono::hours(1);
  auto a = startOn(*lan_, 0, advert("Alpha", "kestrava-aaaa", 4001, 0), ra, quiet);
  ASSERT_TRUE(a);
  // Host 2 plays a bare listener that asks by hand-made queries.
  auto probe = lan_->RunIn(2, [&] {
    auto s = std::make_unique<MulticastSocket>();
    EXPECT_TRUE(s->Open(kPort));
    // Interface indexes belong to a network namespace, so eth0 is looked up inside host 2, where
    // the socket is opened too.
    EXPECT_TRUE(s->JoinGroup(kGroup, static_cast<int>(if_nametoindex("eth0"))));
    return s;
  });
  auto askAndCount = [&](const std::string& name) {
    Message q;
    q.questions.push_back({name, 255, kClassIN});
    auto packet = PackMessage(q);
    EXPECT_TRUE(packet);
    // Wait for quiet (start-up announcements, and the answer to A's own start-up query that it
    // hears through loop-back), then ask.
    std::vector<std::uint8_t> buf(kReadBufferSize);
    // Each receive waits up to 300 ms, so the loop ends after that much silence, or on an error.
    // Without this, a late packet from an earlier question could be counted for the next one.
    while (true) {
      auto r = probe->Receive(buf, std::chrono::milliseconds(300));
      if (!r || !*r) break;
    }
    probe->SendTo(*packet, kGroup, kPort);
    int announcements = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < until) {
      // Short waits let the loop look at its 250 ms deadline again even when nothing arrives.
      auto r = probe->Receive(buf, std::chrono::milliseconds(20));
      if (!r || !*r) continue;
      // Only the received bytes are parsed; the rest of buf may still hold an earlier, longer
      // datagram.
      auto msg = ParseMessage(std::span<const std::uint8_t>(buf.data(), (*r)->size));
      // The response check passes over queries. An announcement carries its PTR record first, so
      // the first answer's target names the instance.
      if (msg && msg->IsResponse() && !msg->answers.empty() &&
          msg->answers[0].target == "Alpha._kestrava._tcp.local.") {
        ++announcements;
      }
    }
    return announcements;
  };
  // Exactly one is expected: a question brings a single announcement, whichever of the three names
  // it asks for.
  EXPECT_EQ(askAndCount("alpha._kestrava._tcp.local."), 1);
  EXPECT_EQ(askAndCount("KESTRAVA-AAAA.local."), 1);
  EXPECT_EQ(askAndCount("_kestrava._tcp.local."), 1);
  EXPECT_EQ(askAndCount("unrelated.local."), 0);
}

TEST_F(MdnsServiceLan, BrowseOnlyServiceAnnouncesNothing) {
  Recorder ra, rb;
  auto a = startOn(*lan_, 0, std::nullopt, ra);
  auto b = startOn(*lan_, 1, advert("Beta", "kestrava-bbbb", 4002, 1), rb);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(WaitUntil([&] { return ra.Names() == std::vector<std::string>{"Beta"}; }));
  // B lists itself but no second entry, although A is running and browsing on the same LAN.
  ASSERT_TRUE(WaitUntil([&] { return rb.Names() == std::vector<std::string>{"Beta"}; }));
  EXPECT_EQ(b->Peers().size(), 1u);
}

}  // namespace
}  // namespace kestrava::sysplatform::mdns
