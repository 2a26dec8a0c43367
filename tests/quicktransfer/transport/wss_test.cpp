// Loopback tests of the WebSocket-over-TLS transport against a real TLS 1.3 server: messages,
// read limits, deadlines, admission, routing, close codes, aborts and concurrent writers.
#include "quicktransfer/transport/wss.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/support/raw_ws_client.hpp"

namespace kestrava::quicktransfer {
namespace {

using namespace std::chrono_literals;
using Handler = std::function<void(const std::string&, WsConn)>;
using Admit = std::function<WsAdmission(const WsUpgradeInfo&)>;

// Runs a real server and dialer in one process and checks what each side observes. TestServer
// wraps the handler under test with hooks that record admissions and releases in a shared Seen,
// and dials with the pin of the identity its server uses. Handlers run apart from the test body,
// so they report back through promises, atomics or a message on the connection, and the body
// checks those results along with its own reads. Waits on the connections carry deadlines, so a
// broken transport mostly shows up as a wrong error text.
common::TimePoint In(std::chrono::milliseconds d) { return std::chrono::system_clock::now() + d; }

// Lets a vector or array convert to a span at the call site without a copy. A temporary such as
// Pattern(1024, 1) lives until the end of the full expression, which covers the Write it is passed
// to.
std::span<const std::uint8_t> Bytes(std::span<const std::uint8_t> v) { return v; }

// Created once on first use and shared by the tests in this process, so the pin taken in Dial
// belongs to the certificate that TestServer serves.
const std::shared_ptr<const TLSIdentity>& Identity() {
  static const std::shared_ptr<const TLSIdentity> identity = [] {
    auto made = LoadOrCreateTLSIdentity("");
    EXPECT_TRUE(made.has_value()) << made.error().Text();
    return made.has_value() ? *made : nullptr;
  }();
  return identity;
}

PinnedTLSConfig PinFor(const std::string& hex) {
  auto pin = PinnedClientTLSConfig(hex);
  EXPECT_TRUE(pin.has_value()) << pin.error().Text();
  return *pin;
}

// What the server's hooks saw; shared with the hooks so that it outlives a late handler.
struct Seen {
  // Guards both vectors; the hooks append to them while the test body reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> released;
  // Filled before the admission decision, so refused upgrades are listed here as well.
  std::vector<WsUpgradeInfo> admitted;

  // Returns a copy of whatever was recorded, even if fewer than `n` releases came within five
  // seconds; the caller's comparison then fails instead of the test hanging.
  std::vector<std::string> WaitReleased(std::size_t n) {
    std::unique_lock lk(mu);
    // The predicate is checked before waiting, so a release that happened earlier is not missed.
    cv.wait_for(lk, 5s, [&] { return released.size() >= n; });
    return released;
  }
};

// A server on an ephemeral loopback port serving "/ws" and "/file".
class TestServer {
 public:
  // Without `admit`, upgrades on the served paths are accepted. The hooks hold their own reference
  // to Seen rather than pointing at this object.
  explicit TestServer(Handler handler, Admit admit = nullptr) : seen_(std::make_shared<Seen>()) {
    WssServerOptions o;
    // Port 0 asks the system for a free port, which Dial then learns from Port(); parallel test
    // runs do not collide.
    o.listenAddress = "127.0.0.1:0";
    o.tls = Identity()->ServerTLSConfig();
    o.paths = {"/ws", "/file"};
    o.handler = std::move(handler);
    o.admit = [seen = seen_, admit = std::move(admit)](const WsUpgradeInfo& info) {
      {
        // The lock covers just the append, so a test's own `admit` runs without it and may use
        // Seen.
        std::lock_guard lk(seen->mu);
        seen->admitted.push_back(info);
      }
      return admit ? admit(info) : WsAdmission::Admit();
    };
    o.release = [seen = seen_](const std::string& path) {
      {
        std::lock_guard lk(seen->mu);
        seen->released.push_back(path);
      }
      seen->cv.notify_all();
    };
    auto started = WssServer::Start(std::move(o));
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    // A failed start leaves `server_` null after recording the failure; Dial and server() need a
    // started server.
    if (started) server_ = std::move(*started);
  }

  common::Result<WsConn> Dial(const std::string& path, WsHttpRefusal* refusal = nullptr) {
    return DialWss("127.0.0.1", server_->Port(), path, PinFor(Identity()->CertSHA256Hex()), In(5s),
                   refusal);
  }

  WssServer& server() { return *server_; }
  Seen& seen() { return *seen_; }

 private:
  std::shared_ptr<Seen> seen_;
  std::unique_ptr<WssServer> server_;
};

// Byte i is seed + 31*i + i/512, modulo 256. With seed 7, byte 0 is 7, byte 1 is 38 and byte 512
// is 8. Without the shifted term the data would repeat every 256 bytes, and a block lost or
// swapped on such a boundary would go unnoticed.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return v;
}

// Echoes every message back with its own type until the connection ends.
void Echo(const std::string&, WsConn conn) {
  // Must exceed the largest message the tests echo, 1 MiB plus 24 bytes.
  conn.SetReadLimit(2 * 1024 * 1024);
  for (;;) {
    auto msg = conn.Read(In(5s));
    if (!msg) return;
    if (!conn.Write(msg->binary, Bytes(msg->data), In(5s))) return;
  }
}

TEST(Wss, TextAndBinaryMessagesRoundTrip) {
  // Shared because a std::function must be copyable and a promise is not; it also keeps the
  // promise alive for a handler that outlasts the test body.
  auto remoteHost = std::make_shared<std::promise<std::string>>();
  TestServer ts([remoteHost](const std::string& path, WsConn conn) {
    // Set before echoing starts, since Echo returns only when the connection ends. A promise takes
    // one value, so this server can serve a single connection.
    remoteHost->set_value(path + " " + conn.RemoteHost() + " " +
                          (conn.NegotiatedTLS13() ? "tls13" : "older"));
    Echo(path, conn);
  });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  // The echo of the large message comes back through this side's limit too.
  conn->SetReadLimit(2 * 1024 * 1024);
  EXPECT_TRUE(conn->NegotiatedTLS13());
  EXPECT_EQ(conn->RemoteAddress(), fmt::format("127.0.0.1:{}", ts.server().Port()));

  ASSERT_TRUE(conn->WriteText("{\"v\":1,\"type\":\"device.hello\"}", In(5s)));
  auto text = conn->Read(In(5s));
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_FALSE(text->binary);
  EXPECT_EQ(text->Text(), "{\"v\":1,\"type\":\"device.hello\"}");

  const auto big = Pattern(1024 * 1024 + 11, 7);
  ASSERT_TRUE(conn->Write(true, Bytes(big), In(5s)));
  WsMessage back;
  back.data.assign(5, 0xEE);  // stale content must not survive into the reused storage
  ASSERT_TRUE(conn->ReadInto(back, In(5s)));
  EXPECT_TRUE(back.binary);
  EXPECT_EQ(back.data, big);

  // An empty message is still a message: it must arrive, keep its binary type and clear the
  // megabyte left in `back` by the previous read.
  ASSERT_TRUE(conn->Write(true, {}, In(5s)));
  ASSERT_TRUE(conn->ReadInto(back, In(5s)));
  EXPECT_TRUE(back.binary);
  EXPECT_TRUE(back.data.empty());

  EXPECT_EQ(remoteHost->get_future().get(), "/ws 127.0.0.1 tls13");
  ASSERT_TRUE(conn->Close(1000, "done", In(5s)));
  EXPECT_EQ(ts.seen().WaitReleased(1), std::vector<std::string>{"/ws"});
}

// Messages of many sizes, around and across the socket layer's batches, written back to back
// while the echoes come in on another thread: every one arrives whole and in order, and the
// last small one is not left waiting in a batch.
TEST(Wss, PipelinedMessagesOfManySizesEchoInOrder) {
  TestServer ts(Echo);
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  conn->SetReadLimit(2 * 1024 * 1024);
  // Small messages follow large ones so that a leftover tail or a held-back batch would show; the
  // final 3-byte message has nothing after it to push it out.
  const std::vector<std::size_t> sizes = {1024 * 1024 + 24, 17, 256 * 1024, 256 * 1024 + 1,
                                          16 * 1024 - 1, 1,  1024 * 1024, 300 * 1000,
                                          5,            64 * 1024, 1024 * 1024 + 24, 3};
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Different seeds tell apart messages of equal size: entries 0 and 10 have the same length but
    // seeds 0 and 130.
    sent.push_back(Pattern(sizes[i], static_cast<std::uint8_t>(i * 13)));
  }
  // Reading has to run alongside the writes. Echo sends each message back before it reads the
  // next, so with nobody reading here both sides could stall on full buffers. The outcome is
  // returned as a string and checked on the test's own thread.
  auto reader = std::async(std::launch::async, [&]() -> std::string {
    WsMessage back;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (auto st = conn->ReadInto(back, In(10s)); !st) {
        return fmt::format("echo {}: {}", i, st.error().Text());
      }
      if (!back.binary || back.data != sent[i]) return fmt::format("echo {} differs", i);
    }
    return "";
  });
  // If a write fails and the test returns early, the future's destructor still waits for the
  // reader, whose captured `conn` and `sent` were declared earlier and so are still alive.
  for (const auto& m : sent) ASSERT_TRUE(conn->Write(true, Bytes(m), In(10s)));
  EXPECT_EQ(reader.get(), "");
  ASSERT_TRUE(conn->Close(1000, "done", In(5s)));
}

TEST(Wss, MessageOverReadLimitClosesWith1009) {
  auto serverErr = std::make_shared<std::promise<std::string>>();
  TestServer ts([serverErr](const std::string&, WsConn conn) {
    // The limit is inclusive: the first message of 1024 bytes is read and its size reported, the
    // second of 1025 is not.
    conn.SetReadLimit(1024);
    auto first = conn.Read(In(5s));
    if (!first) {
      serverErr->set_value("first: " + first.error().Text());
      return;
    }
    (void)conn.WriteText(std::to_string(first->data.size()), In(5s));
    auto second = conn.Read(In(5s));
    serverErr->set_value(second ? std::string("read succeeded") : second.error().Text());
  });
  auto conn = ts.Dial("/file");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();

  ASSERT_TRUE(conn->Write(true, Bytes(Pattern(1024, 1)), In(5s)));
  auto size = conn->Read(In(5s));
  ASSERT_TRUE(size.has_value()) << size.error().Text();
  EXPECT_EQ(size->Text(), "1024");

  ASSERT_TRUE(conn->Write(true, Bytes(Pattern(1025, 2)), In(5s)));
  auto after = conn->Read(In(5s));
  ASSERT_FALSE(after.has_value());
  // The close carries no reason, so the error text ends at the status number. The side that set
  // the limit gets a different error, checked below.
  EXPECT_EQ(after.error().Text(), "websocket closed by peer with status 1009");
  ASSERT_TRUE(conn->PeerClose().has_value());
  EXPECT_EQ(conn->PeerClose()->code, 1009);
  EXPECT_EQ(conn->PeerClose()->reason, "");
  EXPECT_EQ(serverErr->get_future().get(), "websocket message exceeds the read limit");
}

// A frame announcing more than the limit is refused on its header: the peer never sends the
// rest, so a refusal that waited for the payload would never come.
TEST(Wss, FrameHeaderOverReadLimitIsRefusedBeforeItsPayload) {
  struct Case {
    const char* name;
    // Length written in the frame header, independent of how many payload bytes really follow.
    std::uint64_t announced;
    std::size_t sent;  // payload bytes after the header
    const char* reason;
  };
  // All lengths lie above the 1024 limit set in the handler, from one byte over to 1 TiB (1 <<
  // 40). The two cases with `sent` 0 show that not even one payload byte is needed for the
  // refusal.
  const Case cases[] = {
      {"one byte over", 1025, 16, "too big here"},
      {"far over", std::uint64_t{1} << 40, 16, "too big here"},
      {"no reason set", 4096, 16, ""},
      {"header alone, one byte over", 1025, 0, "too big here"},
      {"header alone, far over", 3u << 20, 0, "too big here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto serverErr = std::make_shared<std::promise<std::string>>();
    TestServer ts([serverErr, reason = std::string(c.reason)](const std::string&, WsConn conn) {
      conn.SetReadLimit(1024, reason);
      auto read = conn.Read(In(5s));
      serverErr->set_value(read ? std::string("read succeeded") : read.error().Text());
    });
    testsender::RawWsClient raw(ts.server().Port());
    ASSERT_TRUE(raw.Upgraded());
    // Opcode 0x2 is a binary frame, sent here as a complete message with its payload cut short.
    ASSERT_TRUE(raw.WriteFrame(0x2, true, c.announced, c.sent));
    // One second is well below the handler's five-second read deadline, so a server that waited
    // for the missing payload would fail here instead of passing late.
    auto close = raw.ReadClose(1s);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 1009);
    EXPECT_EQ(close->reason, c.reason);
    EXPECT_EQ(serverErr->get_future().get(), "websocket message exceeds the read limit");
  }
}

// A message of exactly the limit, in fragments whose last one is empty, is still accepted:
// between fragments nothing is known of the next one's size.
TEST(Wss, MessageOfExactlyTheLimitInFragmentsIsRead) {
  TestServer ts([](const std::string&, WsConn conn) {
    conn.SetReadLimit(1024, "too big here");
    auto read = conn.Read(In(5s));
    (void)conn.WriteText(read ? std::to_string(read->data.size()) : read.error().Text(), In(5s));
    (void)conn.Read(In(5s));
  });
  testsender::RawWsClient raw(ts.server().Port());
  ASSERT_TRUE(raw.Upgraded());
  // 0x2 opens the binary message and 0x0 continues it; just the third frame is marked final. The
  // running size goes 1000, 1024, 1024, so the limit is reached before the message is complete.
  ASSERT_TRUE(raw.WriteFrame(0x2, false, 1000, 1000));
  ASSERT_TRUE(raw.WriteFrame(0x0, false, 24, 24));
  ASSERT_TRUE(raw.WriteFrame(0x0, true, 0, 0));
  auto answer = raw.ReadFrame(4s);
  ASSERT_TRUE(answer.has_value());
  // 0x1 is a text frame. The handler replies with text for success and failure alike, so the size
  // in the next check is what proves the message was read.
  EXPECT_EQ(answer->first, 0x1);
  EXPECT_EQ(answer->second, "1024");
}

TEST(Wss, ReadDeadlineLeavesConnectionUsable) {
  TestServer ts([](const std::string&, WsConn conn) {
    auto go = conn.Read(In(5s));
    if (go && go->Text() == "go") (void)conn.WriteText("late", In(5s));
    (void)conn.Read(In(5s));
  });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();

  // The server stays silent until it gets "go", so this read has nothing to receive and must end
  // by its deadline.
  auto early = conn->Read(In(50ms));
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().IsDeadlineExceeded());
  EXPECT_EQ(early.error().Text(), "websocket read timed out");

  // The exchange after the timeout shows that an expired read neither closed the connection nor
  // spoiled the next one.
  ASSERT_TRUE(conn->WriteText("go", In(5s)));
  auto late = conn->Read(In(5s));
  ASSERT_TRUE(late.has_value()) << late.error().Text();
  EXPECT_EQ(late->Text(), "late");
}

TEST(Wss, RefusedAdmissionGivesDialerStatusAndBody) {
  // Declared before the server, whose handler refers to it, so it is destroyed after the server.
  std::atomic<int> handled{0};
  TestServer ts([&handled](const std::string&, WsConn) { ++handled; },
                [](const WsUpgradeInfo&) {
                  return WsAdmission::Refuse(503, "temporary transfer endpoint unavailable");
                });
  WsHttpRefusal refusal;
  auto conn = ts.Dial("/ws", &refusal);
  ASSERT_FALSE(conn.has_value());
  // The error text joins status and body, while `refusal` gives the same two parts separately.
  EXPECT_EQ(conn.error().Text(),
            "websocket upgrade refused: HTTP 503: temporary transfer endpoint unavailable");
  EXPECT_EQ(refusal.status, 503u);
  EXPECT_EQ(refusal.body, "temporary transfer endpoint unavailable");

  std::lock_guard lk(ts.seen().mu);
  ASSERT_EQ(ts.seen().admitted.size(), 1u);
  EXPECT_EQ(ts.seen().admitted[0].path, "/ws");
  EXPECT_TRUE(ts.seen().admitted[0].tls13);
  // Compares just the prefix, because the dialer's port differs from run to run.
  EXPECT_EQ(ts.seen().admitted[0].remoteAddress.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(handled.load(), 0);
  // A release belongs to an admitted connection, so a refused one must not produce it.
  EXPECT_TRUE(ts.seen().released.empty());
}

TEST(Wss, OtherPathsGetNotFoundWithoutAdmission) {
  std::atomic<int> handled{0};
  TestServer ts([&handled](const std::string&, WsConn) { ++handled; });
  WsHttpRefusal refusal;
  auto conn = ts.Dial("/upload?x=1", &refusal);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "websocket upgrade refused: HTTP 404: 404 not found");
  EXPECT_EQ(refusal.status, 404u);

  // A query string does not hide a served path.
  auto served = ts.Dial("/file?attempt=2");
  ASSERT_TRUE(served.has_value()) << served.error().Text();
  served->Abort();

  std::lock_guard lk(ts.seen().mu);
  // The unknown path never reached the admission hook, and the served one is recorded without its
  // query string.
  ASSERT_EQ(ts.seen().admitted.size(), 1u);
  EXPECT_EQ(ts.seen().admitted[0].path, "/file");
}

TEST(Wss, ServerCloseCodeAndReasonReachTheDialer) {
  auto closed = std::make_shared<std::promise<std::string>>();
  TestServer ts([closed](const std::string&, WsConn conn) {
    auto st = conn.Close(1008, "temporary handshake expired", In(5s));
    closed->set_value(st ? "ok" : st.error().Text());
  });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();

  // Nothing was sent before the close, so the read ends with the peer's code and reason as its
  // error; PeerClose holds the same two as separate fields.
  auto msg = conn->Read(In(5s));
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().Text(), "websocket closed by peer with status 1008: temporary handshake expired");
  ASSERT_TRUE(conn->PeerClose().has_value());
  EXPECT_EQ(conn->PeerClose()->code, 1008);
  EXPECT_EQ(conn->PeerClose()->reason, "temporary handshake expired");
  EXPECT_EQ(closed->get_future().get(), "ok");

  // Writing after the peer closed names the peer's close.
  auto write = conn->WriteText("late", In(5s));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().Text(), "websocket closed by peer with status 1008: temporary handshake expired");
  // Our close after theirs has nothing left to do.
  EXPECT_TRUE(conn->Close(1000, "done", In(5s)));
}

// The receiver's hello deadline: a timer thread closes the connection while the handler's own
// thread is blocked reading it.
TEST(Wss, CloseFromAnotherThreadWhileHandlerReads) {
  auto handlerRead = std::make_shared<std::promise<std::string>>();
  auto closed = std::make_shared<std::promise<std::string>>();
  TestServer ts([handlerRead, closed](const std::string&, WsConn conn) {
    // The timer takes a copy of `conn`, and copies act on the same connection, which is what lets
    // this Close end the handler's read.
    std::thread timer([conn, closed]() mutable {
      std::this_thread::sleep_for(20ms);
      auto st = conn.Close(1008, "temporary handshake expired", In(5s));
      closed->set_value(st ? "ok" : st.error().Text());
    });
    // The deadline is far beyond the timer's 20 ms, so a timeout here would mean the close failed
    // to wake the read.
    auto msg = conn.Read(In(10s));
    handlerRead->set_value(msg ? std::string("message") : msg.error().Text());
    // The thread must be joined before the handler returns; destroying a joinable std::thread
    // terminates the process.
    timer.join();
  });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();

  auto msg = conn->Read(In(5s));
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().Text(), "websocket closed by peer with status 1008: temporary handshake expired");
  EXPECT_EQ(closed->get_future().get(), "ok");
  // The side that closed sees the plain text, without "by peer" or a status, although its own code
  // was 1008.
  EXPECT_EQ(handlerRead->get_future().get(), "websocket connection closed");
}

TEST(Wss, DialerCloseReachesHandlerThenReleases) {
  auto seenByHandler = std::make_shared<std::promise<std::string>>();
  TestServer ts([seenByHandler](const std::string&, WsConn conn) {
    auto msg = conn.Read(In(5s));
    // Taken after the failed read, which is when the peer's close has been received.
    const auto peer = conn.PeerClose();
    seenByHandler->set_value((msg ? std::string("message") : msg.error().Text()) + " | " +
                             (peer ? std::to_string(peer->code) + " " + peer->reason : "none"));
  });
  auto conn = ts.Dial("/file");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  ASSERT_TRUE(conn->Close(1000, "done", In(5s)));
  EXPECT_EQ(seenByHandler->get_future().get(),
            "websocket closed by peer with status 1000: done | 1000 done");
  EXPECT_EQ(ts.seen().WaitReleased(1), std::vector<std::string>{"/file"});

  auto after = conn->Read(In(5s));
  ASSERT_FALSE(after.has_value());
  // After a close of our own, a read reports the local end rather than a peer status.
  EXPECT_EQ(after.error().Text(), "websocket connection closed");
  EXPECT_TRUE(conn->Close(1001, "again", In(5s)));  // a second close has nothing left to do
  // The code is checked even on a closed connection: 1001 succeeds with nothing to do, while 999,
  // below the protocol's first code 1000, is still an error.
  EXPECT_EQ(conn->Close(999, "bad", In(5s)).error().Text(), "invalid websocket close code");
}

TEST(Wss, AbortFromAnotherThreadUnblocksRead) {
  TestServer ts([](const std::string&, WsConn conn) { (void)conn.Read(In(10s)); });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();

  // The 30 s deadline rules out a timeout as the reason the read returns.
  auto reader = std::async(std::launch::async, [c = *conn]() mutable { return c.Read(In(30s)); });
  std::this_thread::sleep_for(50ms);  // let the read block; the outcome is the same either way
  // Aborting through a copy must affect the connection that the reader's copy is blocked on.
  WsConn other = *conn;
  other.Abort();
  auto msg = reader.get();
  ASSERT_FALSE(msg.has_value());
  // An abort counts as cancelled, which callers can tell from a deadline or a close without
  // parsing the text.
  EXPECT_TRUE(msg.error().IsCancelled());
  EXPECT_EQ(msg.error().Text(), "websocket connection aborted");

  // The aborted state lasts: later operations report the same error instead of trying the socket.
  auto write = conn->WriteText("after", In(5s));
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(write.error().IsCancelled());
  EXPECT_EQ(write.error().Text(), "websocket connection aborted");
  EXPECT_EQ(ts.seen().WaitReleased(1), std::vector<std::string>{"/ws"});
}

// The sender's shape: one thread streams binary data and another reads the acknowledgements,
// while a third writes a text message on the same connection.
TEST(Wss, SecondWriterWhileOwnerReadsAndWrites) {
  // 48 frames of 96 KiB make 4.5 MiB, enough to keep the owner writing while the other two threads
  // work.
  constexpr int kFrames = 48;
  constexpr std::size_t kFrameBytes = 96 * 1024;
  TestServer ts([](const std::string&, WsConn conn) {
    // Equal to the frame size, so two messages wrongly joined would exceed the limit and end the
    // handler.
    conn.SetReadLimit(kFrameBytes);
    int frames = 0;
    int texts = 0;
    bool intact = true;
    WsMessage msg;
    // The text may land anywhere among the frames, even after the last one, so both counts have to
    // be met before the summary is sent.
    while (frames < kFrames || texts < 1) {
      if (!conn.ReadInto(msg, In(10s))) return;
      if (!msg.binary) {
        // A wrong text adds 100, so the summary can no longer say texts=1.
        texts += msg.Text() == "transfer.cancel" ? 1 : 100;
        continue;
      }
      // Compared before the count goes up, since the sender seeds its frames from 0; a lost,
      // reordered or mixed frame clears `intact` for good.
      intact = intact && msg.data == Pattern(kFrameBytes, static_cast<std::uint8_t>(frames));
      ++frames;
      // The acknowledgement carries the count after this frame, from 1 to 48, so it fits in one
      // byte.
      const std::uint8_t ack[2] = {static_cast<std::uint8_t>(frames), 0xAC};
      if (!conn.Write(true, ack, In(10s))) return;
    }
    (void)conn.WriteText(fmt::format("frames={} texts={} intact={}", frames, texts, intact), In(10s));
    (void)conn.Read(In(10s));
  });
  auto dialed = ts.Dial("/file");
  ASSERT_TRUE(dialed.has_value()) << dialed.error().Text();
  WsConn conn = *dialed;
  conn.SetReadLimit(1024);

  // `got` stays empty while the acknowledgements are in order, so a clean run returns exactly the
  // handler's summary and any deviation is put in front of it.
  auto acks = std::async(std::launch::async, [conn]() mutable {
    std::string got;
    int next = 1;
    for (;;) {
      auto msg = conn.Read(In(10s));
      if (!msg) return got + " error: " + msg.error().Text();
      if (!msg->binary) return got + std::string(msg->Text());
      if (msg->data.size() != 2 || msg->data[0] != static_cast<std::uint8_t>(next) ||
          msg->data[1] != 0xAC) {
        got += "bad ack; ";
      }
      ++next;
    }
  });
  // The short sleep lets the text fall among the binary frames; the test passes wherever it lands.
  auto canceller = std::async(std::launch::async, [conn]() mutable {
    std::this_thread::sleep_for(5ms);
    auto st = conn.WriteText("transfer.cancel", In(10s));
    return st ? std::string("ok") : st.error().Text();
  });
  for (int i = 0; i < kFrames; ++i) {
    const auto frame = Pattern(kFrameBytes, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(conn.Write(true, Bytes(frame), In(10s)));
  }
  EXPECT_EQ(canceller.get(), "ok");
  EXPECT_EQ(acks.get(), fmt::format("frames={} texts=1 intact=true", kFrames));
  EXPECT_TRUE(conn.Close(1000, "done", In(5s)));
}

TEST(Wss, PinMismatchReportsThePinCheckMessage) {
  std::atomic<int> handled{0};
  TestServer ts([&handled](const std::string&, WsConn) { ++handled; });
  auto conn = DialWss("127.0.0.1", ts.server().Port(), "/ws", PinFor(std::string(64, '0')), In(5s));
  ASSERT_FALSE(conn.has_value());
  // The dialer must report the pin check's own text, not a general TLS failure.
  EXPECT_EQ(conn.error().Text(), "receiver certificate SHA-256 mismatch");
  EXPECT_EQ(handled.load(), 0);
  std::lock_guard lk(ts.seen().mu);
  // The mismatch stops the dial before the upgrade, so the server's hooks see no request.
  EXPECT_TRUE(ts.seen().admitted.empty());
}

TEST(Wss, ServerCloseAbortsLiveHandlers) {
  // Waited on before the server is closed, so that Close is sure to meet a handler that is already
  // running.
  auto started = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<std::string>>();
  TestServer ts([started, ended](const std::string&, WsConn conn) {
    started->set_value();
    auto msg = conn.Read(In(30s));
    // The suffix carries the cancelled flag across to the test thread within the same string.
    ended->set_value(msg ? std::string("message")
                         : msg.error().Text() + (msg.error().IsCancelled() ? " (cancelled)" : ""));
  });
  auto conn = ts.Dial("/ws");
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  started->get_future().get();

  ts.server().Close();
  EXPECT_EQ(ended->get_future().get(), "websocket connection aborted (cancelled)");
  EXPECT_EQ(ts.seen().WaitReleased(1), std::vector<std::string>{"/ws"});

  auto msg = conn->Read(In(5s));
  ASSERT_FALSE(msg.has_value());
  // No close frame arrives, so the dialer reports a lost connection. Just the prefix is compared,
  // since the detail after it may vary.
  EXPECT_EQ(msg.error().Text().rfind("websocket connection lost: ", 0), 0u) << msg.error().Text();
  // Once closed, the server must also take no new connections on its old port.
  auto again = DialWss("127.0.0.1", ts.server().Port(), "/ws", PinFor(Identity()->CertSHA256Hex()),
                       In(5s));
  ASSERT_FALSE(again.has_value());
}

TEST(Wss, StartRejectsBadListenAddress) {
  WssServerOptions o;
  o.tls = Identity()->ServerTLSConfig();
  o.listenAddress = "localhost:0";
  auto server = WssServer::Start(o);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().Text(), "invalid listen address \"localhost:0\"");
}

}  // namespace
}  // namespace kestrava::quicktransfer
