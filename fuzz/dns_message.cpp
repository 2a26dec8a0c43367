// Fuzz target: DNS message parsing, re-packing of what parsed, and packet handling as the
// multicast DNS reader does it (ingest, snapshot, expiry) on untrusted datagrams.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sysplatform/mdns/dns_message.hpp"
#include "sysplatform/mdns/peer_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mdns = kestrava::sysplatform::mdns;
  auto msg = mdns::ParseMessage(std::span(data, size));
  if (!msg) return 0;

  // Whatever packs again must parse again to the same shape.
  if (auto packed = mdns::PackMessage(*msg)) {
    auto again = mdns::ParseMessage(*packed);
    if (!again || again->questions.size() != msg->questions.size() ||
        again->answers.size() != msg->answers.size() ||
        again->additionals.size() != msg->additionals.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < msg->questions.size(); ++i) {
      if (again->questions[i].name != msg->questions[i].name) std::abort();
    }
  }

  const auto now = kestrava::common::FromUnixMilli(1'700'000'000'000);
  mdns::PeerCache cache("_kestrava._tcp.local.");
  const std::optional<kestrava::sysplatform::netif::IPv4Addr> sender =
      size % 2 ? std::nullopt
               : std::optional(kestrava::sysplatform::netif::IPv4Addr{{192, 168, 1, 9}});
  cache.Ingest(*msg, sender, now);
  cache.Ingest(*msg, sender, now);  // a repeat must be stable, whatever it says
  for (const auto& peer : cache.Snapshot(now)) {
    if (peer.Port == 0 || peer.ExpiresAt <= now) std::abort();
  }
  cache.Expire(now + std::chrono::hours(24 * 365 * 200));
  if (!cache.Snapshot(now).empty()) std::abort();
  return 0;
}
