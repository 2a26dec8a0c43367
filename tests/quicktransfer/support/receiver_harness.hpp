// A receiver on an ephemeral loopback port with a manual clock, an in-memory history and
// recorded callbacks, for the receiver's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "quicktransfer/history/history_store.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/support/test_sender.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer::testsender {

// Both identities are made on first use and kept for the whole process, so each harness listens
// with the same one and Fp() can take the fingerprint from here. `which` must be 0 or 1.
inline const std::shared_ptr<const TLSIdentity>& SharedIdentity(int which = 0) {
  static const std::shared_ptr<const TLSIdentity> ids[2] = {*LoadOrCreateTLSIdentity(""),
                                                            *LoadOrCreateTLSIdentity("")};
  return ids[which];
}

// A test goes through Sender, or Approved for an accepted offer, then OpenData for the bytes, and
// checks the outcome through Record, Listing and their waiting forms. The receiver shares
// `history` and `clock` with the harness, so records can be read without asking the receiver.
class Harness {
 public:
  explicit Harness(std::function<void(ReceiverConfig&)> tweak = nullptr)
      : clock(std::make_shared<common::ManualClock>(std::chrono::system_clock::now())),
        history(HistoryStore::OpenHistoryStore("", clock)),
        dir(tmp.path() / "Received") {
    ReceiverConfig c;
    // Port 0 lets the system pick a free port; Port() gives the one in use.
    c.listenAddr = "127.0.0.1:0";
    c.identity = SharedIdentity(0);
    c.receiveDir = dir;
    c.history = history;
    c.clock = clock;
    // The callback captures `this` and fills `incoming` under `mu`, so a test reads that list
    // holding the same lock.
    c.onIncoming = [this](const PendingOffer& o) {
      std::lock_guard lock(mu);
      incoming.push_back(o);
      cv.notify_all();
    };
    // Runs after the defaults, so a test can replace any of them, `onIncoming` included.
    if (tweak) tweak(c);
    auto made = NewReceiver(std::move(c));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().Text());
    if (made) receiver = std::move(*made);
  }
  // Closes in the destructor body, while every member still exists: `mu`, `cv` and `incoming` are
  // declared after `receiver` and would otherwise be destroyed before it.
  ~Harness() {
    if (receiver) (void)receiver->Close();
  }

  std::uint16_t Port() const { return receiver->Port(); }
  const std::string& Fp() const { return SharedIdentity(0)->CertSHA256Hex(); }

  Control Sender(std::string_view name = "Pixel") {
    auto c = Control::Dial(Port(), Fp());
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Text());
    auto hello = c->Hello(std::string(name));
    EXPECT_TRUE(hello && hello->OK.value_or(false));
    return std::move(*c);
  }

  // Hello, offer and the user's approval.
  Control Approved(const Item& item, ConflictDecision choice = ConflictDecision::kKeepBoth) {
    Control c = Sender();
    auto offer = c.Offer(item.manifest);
    EXPECT_TRUE(offer && offer->OK.value_or(false)) << (offer ? kbp::Encode(*offer) : "");
    auto sid = PendingSession(item.manifest.TransferID);
    auto ok = receiver->Approve(sid, *item.manifest.Digest(), choice);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().Text());
    return c;
  }

  // Finds the session id that Approve needs by the offer's transfer id; empty when no pending
  // offer matches.
  std::string PendingSession(const std::string& transferId) {
    for (const auto& o : receiver->PendingOffers()) {
      if (o.Manifest.TransferID == transferId) return o.SessionID;
    }
    return "";
  }

  std::optional<HistoryRecord> Record() {
    auto all = history->List();
    if (all.empty()) return std::nullopt;
    return all.front();
  }

  // Waits (bounded) until the newest history record is in `state`.
  std::optional<HistoryRecord> AwaitRecord(HistoryState state) {
    // 500 tries 10 ms apart, about 5 s of real time whatever `clock` says.
    for (int i = 0; i < 500; ++i) {
      auto r = Record();
      if (r && r->State == state) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout this is the newest record in whatever state it has, so callers still check
    // the state.
    return Record();
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting makes listings comparable, so the names given to
    // AwaitListing must be sorted too.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits (bounded) until the receive folder lists exactly `names`; staging goes away just
  // after a channel ends.
  std::vector<std::string> AwaitListing(const std::vector<std::string>& names) {
    for (int i = 0; i < 300 && Listing() != names; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Listing();
  }

  // Waits (bounded) until the running receive has accepted `bytes`.
  void AwaitAccepted(std::int64_t bytes) {
    // Looks at the first active session only and gives up after about 2.5 s, returning just as it
    // does on success.
    for (int i = 0; i < 500; ++i) {
      auto active = receiver->ActiveReceiveSessions();
      if (!active.empty() && active[0].ConfirmedBytes >= bytes) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Declared first because `dir` is built from its path, and so destroyed last.
  testsupport::TempDir tmp;
  std::shared_ptr<common::ManualClock> clock;
  std::shared_ptr<HistoryStore> history;
  std::filesystem::path dir;
  std::unique_ptr<Receiver> receiver;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PendingOffer> incoming;
};

// Compared as exact text, so OpenData suits only transfers that start at offset 0.
inline constexpr std::string_view kOK = R"({"ok":true,"acceptedOffset":0,"chunkSize":1048576})";

// Token, data connection and handshake for an approved transfer.
inline Data OpenData(Harness& h, Control& c, const Manifest& m) {
  auto token = c.Start(m);
  EXPECT_TRUE(token.has_value()) << (token ? "" : token.error().Text());
  auto d = Data::Dial(h.Port(), h.Fp());
  EXPECT_TRUE(d.has_value());
  auto reply = d->Handshake(*token, m);
  EXPECT_EQ(reply.value_or(""), kOK);
  return std::move(*d);
}

// A 100-byte file of which the receiver has accepted the first 40 bytes: where the tests of
// interruptions cut in.
struct MidStream {
  // Members initialise in declaration order, each using the one before: item, approved control
  // channel, data channel.
  explicit MidStream(Harness& h)
      : item(FileItem("big.bin", std::string(100, 'x'))),
        c(h.Approved(item)),
        d(OpenData(h, c, item.manifest)) {
    // Sends bytes 0 to 39 and waits until they are counted, leaving 60 outstanding.
    EXPECT_TRUE(d.SendData(0, item.content.substr(0, 40)));
    h.AwaitAccepted(40);
  }
  Item item;
  Control c;
  Data d;
};

}  // namespace kestrava::quicktransfer::testsender
