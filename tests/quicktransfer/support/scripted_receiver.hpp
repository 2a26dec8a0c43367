// A scripted receiver on loopback for send tests: real TLS and WebSocket, the control requests
// answered as a script says, the data channel acknowledged frame by frame, and what it saw.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kbp/envelope.hpp"
#include "ksft/channel.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/send/sender.hpp"
#include "quicktransfer/transport/wss.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer::testreceiver {

using namespace std::chrono_literals;
namespace json = boost::json;

inline common::TimePoint In(std::chrono::milliseconds d) { return std::chrono::system_clock::now() + d; }

inline const std::shared_ptr<const TLSIdentity>& Identity() {
  static const std::shared_ptr<const TLSIdentity> identity = [] {
    auto made = LoadOrCreateTLSIdentity("");
    EXPECT_TRUE(made.has_value());
    return made.has_value() ? *made : nullptr;
  }();
  return identity;
}

// How the scripted receiver behaves; the defaults make a transfer succeed.
struct Script {
  std::string scope = "TRANSFER_ONLY";
  bool folders = true;
  std::vector<std::string> states = {"AWAITING_APPROVAL", "APPROVED"};  // last one repeats
  bool statusWrongDigest = false;
  std::string statusError;  // non-empty: transfer.status fails with PERMISSION_DENIED and this
  std::string grantMode = "guest-v1";
  std::int64_t acceptedOffset = 0;
  std::int64_t grantOffsetDelta = 0;  // added to the grant's offset only
  std::int64_t chunkSize = 1'048'576;
  bool ackStuck = false;             // acknowledges offset 0 again
  std::int64_t endAckDelta = 0;      // added to END_ACK's offset
  std::string resumeJSON;            // non-empty: the hello answer's "resume" value, last
  std::int64_t breakAfter = -1;      // >= 0: the first data channel is torn down once this much
                                     // is acknowledged; later grants start at what was
  bool refuseData = false;           // the data handshake is answered by closing
  bool noEndAck = false;             // END is answered by closing
  std::string listenAddress = "127.0.0.1:0";
};

// What the scripted receiver saw.
struct Seen {
  std::mutex mu;
  int hellos = 0;
  json::object hello;
  std::string digest;
  std::string transferId;
  std::int64_t total = 0;
  std::vector<std::string> cancels;  // payloads of transfer.cancel
  std::string received;              // DATA payloads in order
  std::string content;               // by offset, as a receiver that resumes keeps it
  std::int64_t firstDataOffset = -1;
  std::vector<std::int64_t> dataChannelStarts;  // each data channel's first DATA offset
  std::int64_t kept = 0;             // acknowledged on the last data channel
  int dataChannels = 0;
  int dataFrames = 0;
  bool gotEnd = false;
};

class FakeReceiver {
 public:
  explicit FakeReceiver(Script script) : script_(std::move(script)), seen_(std::make_shared<Seen>()) {
    WssServerOptions o;
    o.listenAddress = script_.listenAddress;
    o.tls = Identity()->ServerTLSConfig();
    o.paths = {"/ws", "/file"};
    auto seen = seen_;
    const Script s = script_;
    o.handler = [seen, s](const std::string& path, WsConn conn) {
      if (path == "/ws") serveControl(s, *seen, conn);
      else serveData(s, *seen, conn);
    };
    auto started = WssServer::Start(std::move(o));
    EXPECT_TRUE(started.has_value());
    server_ = std::move(*started);
  }
  ~FakeReceiver() { stop(); }
  // Stops listening and drops every connection; idempotent.
  void stop() {
    if (server_) server_->Close();
  }

  TargetEndpoint Target() const {
    TargetEndpoint t;
    t.Host = "127.0.0.1";
    t.Port = server_->Port();
    t.CertSHA256 = Identity()->CertSHA256Hex();
    t.SupportsBatch = true;
    return t;
  }
  Seen& seen() { return *seen_; }

 private:
  static void respond(WsConn& conn, const kbp::Envelope& req, const json::object& payload) {
    auto resp = kbp::NewOKResponse(req.ID, payload);
    (void)conn.WriteText(kbp::Encode(*resp), In(5s));
  }

  static void serveControl(const Script& s, Seen& seen, WsConn conn) {
    std::size_t statusCalls = 0;
    for (;;) {
      auto msg = conn.Read(In(30s));
      if (!msg) return;
      auto req = kbp::Decode(msg->Text());
      if (!req) return;
      json::object p;
      if (req->Type == "device.hello") {
        std::lock_guard lk(seen.mu);
        ++seen.hellos;
        seen.hello = json::parse(req->Payload).as_object();
        p["mode"] = seen.hello["mode"];
        p["scope"] = s.scope;
        p["sessionId"] = "00000000-0000-4000-8000-000000000001";
        p["folders"] = s.folders;
        if (!s.resumeJSON.empty()) p["resume"] = json::parse(s.resumeJSON);
      } else if (req->Type == "file.offer") {
        auto m = DecodeManifest(req->Payload);
        std::lock_guard lk(seen.mu);
        seen.digest = m->Digest().value();
        seen.transferId = m->TransferID;
        seen.total = m->SizeBytes;
        p["manifestSha256"] = seen.digest;
        p["state"] = "AWAITING_APPROVAL";
      } else if (req->Type == "transfer.status") {
        if (!s.statusError.empty()) {
          (void)conn.WriteText(
              kbp::Encode(kbp::NewErrorResponse(req->ID, "PERMISSION_DENIED", s.statusError)),
              In(5s));
          continue;
        }
        const std::string& state = s.states[std::min(statusCalls++, s.states.size() - 1)];
        std::lock_guard lk(seen.mu);
        p["state"] = state;
        p["manifestSha256"] = s.statusWrongDigest ? std::string(64, '0') : seen.digest;
        p["acceptedOffset"] = 0;
      } else if (req->Type == "transfer.start") {
        std::lock_guard lk(seen.mu);
        p["mode"] = s.grantMode;
        p["fileToken"] = std::string(64, 'f');
        p["transferId"] = seen.transferId;
        p["manifestSha256"] = seen.digest;
        p["acceptedOffset"] = grantOffset(s, seen) + s.grantOffsetDelta;
        p["chunkSize"] = 1'048'576;
      } else if (req->Type == "transfer.cancel") {
        std::lock_guard lk(seen.mu);
        seen.cancels.push_back(req->Payload);
        p["state"] = "CANCELLED";
      }
      respond(conn, *req, p);
    }
  }

  // The first channel starts where the script says; a later one where the last one broke off.
  static std::int64_t grantOffset(const Script& s, const Seen& seen) {
    return seen.dataChannels == 0 ? s.acceptedOffset : seen.kept;
  }

  static void serveData(const Script& s, Seen& seen, WsConn conn) {
    conn.SetReadLimit(ksft::kReceiverReadLimit);
    auto hs = conn.Read(In(10s));
    if (!hs) return;
    if (s.refuseData) {
      (void)conn.Close(1008, "refused", In(2s));
      return;
    }
    std::int64_t offset = 0;
    bool first = false;
    {
      std::lock_guard lk(seen.mu);
      offset = grantOffset(s, seen);
      first = seen.dataChannels++ == 0;
      seen.content.resize(static_cast<std::size_t>(offset));
      seen.dataChannelStarts.push_back(-1);
    }
    json::object reply;
    reply["ok"] = true;
    reply["acceptedOffset"] = offset;
    reply["chunkSize"] = s.chunkSize;
    (void)conn.WriteText(json::serialize(reply), In(5s));
    for (;;) {
      auto msg = conn.Read(In(30s));
      if (!msg) return;
      auto f = ksft::Decode(msg->data);
      if (!f) return;
      if (f->kind == ksft::Kind::Data) {
        {
          std::lock_guard lk(seen.mu);
          if (seen.firstDataOffset < 0) seen.firstDataOffset = f->value;
          if (seen.dataChannelStarts.back() < 0) seen.dataChannelStarts.back() = f->value;
          ++seen.dataFrames;
          seen.received.append(reinterpret_cast<const char*>(f->payload.data()), f->payload.size());
          seen.content.append(reinterpret_cast<const char*>(f->payload.data()), f->payload.size());
        }
        offset += static_cast<std::int64_t>(f->payload.size());
        auto ack = ksft::Encode(2, s.ackStuck ? 0 : offset, {});
        if (!conn.Write(true, *ack, In(5s))) return;
        {
          std::lock_guard lk(seen.mu);
          seen.kept = offset;
        }
        if (first && s.breakAfter >= 0 && offset >= s.breakAfter) {
          // Long enough for the sender to take the last ACK before the connection goes.
          std::this_thread::sleep_for(200ms);
          conn.Abort();
          return;
        }
      } else if (f->kind == ksft::Kind::End) {
        {
          std::lock_guard lk(seen.mu);
          seen.gotEnd = true;
        }
        if (s.noEndAck) {
          (void)conn.Close(1000, "done", In(2s));
          return;
        }
        auto endAck = ksft::Encode(4, f->value + s.endAckDelta, {});
        (void)conn.Write(true, *endAck, In(5s));
        (void)conn.Close(1000, "done", In(2s));
        return;
      }
    }
  }

  Script script_;
  std::shared_ptr<Seen> seen_;
  std::unique_ptr<WssServer> server_;
};

}  // namespace kestrava::quicktransfer::testreceiver
