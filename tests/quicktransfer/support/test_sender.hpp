// A small in-process sender for tests and benchmarks: builds manifests from content, speaks the
// control envelope and the data frames over real TLS to a receiver on loopback.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/random.hpp"
#include "kbp/catalogue.hpp"
#include "kbp/envelope.hpp"
#include "ksft/channel.hpp"
#include "ksft/frame.hpp"
#include "quicktransfer/identity/sender_proof.hpp"
#include "quicktransfer/identity/tls_identity.hpp"
#include "quicktransfer/transport/wss.hpp"
#include "quicktransfer/wire/hash_ascii_hex.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer::testsender {

// Builds transfer items whose manifests match their content, then plays the sending side of a
// transfer against a receiver on 127.0.0.1. Control goes first: Hello, Offer, then Start, which
// yields the file token that Data::Handshake presents on a second connection before StreamAll
// pushes the bytes. Both sides pin the receiver's certificate fingerprint before they dial. The
// same manifest has to go through the whole sequence, because its transfer ID and digest are
// recomputed from it at each bound step. Failures come back as a Result or Status with the first
// error met.
inline common::TimePoint In(std::chrono::milliseconds d) {
  return std::chrono::system_clock::now() + d;
}
// Applies to each dial, read or write separately, since callers compute a fresh In(kWait) per
// operation; a sequence of calls can therefore take much longer than ten seconds.
inline constexpr std::chrono::seconds kWait{10};

// If no random UUID can be made, the fixed fallback is returned, so IDs are distinct only while
// generation succeeds.
inline std::string NewID() { return common::NewUUIDv4().value_or("00000000-0000-4000-8000-000000000000"); }

// One item with the content the data channel carries for it.
struct Item {
  Manifest manifest;
  std::string content;
};

// Size and hash are taken from `content` itself, so the manifest agrees with the bytes by
// construction. `index` just forms the item ID, for example 2 gives "item-2"; callers who put
// items in one batch choose distinct indexes themselves.
inline Item FileItem(std::string name, std::string content, int index = 0) {
  Manifest m;
  m.TransferID = NewID();
  m.ItemID = "item-" + std::to_string(index);
  m.Kind = ItemKind::kFile;
  m.Name = std::move(name);
  m.SizeBytes = static_cast<std::int64_t>(content.size());
  m.SHA256 = hashASCIIHex(content);
  // `content` may be moved only here, after its size and hash have been read; moving it earlier
  // would describe an emptied string.
  return {std::move(m), std::move(content)};
}

// A text travels exactly like a file, with the same size and hash rules; just the name and the
// kind differ.
inline Item TextItem(std::string text, int index = 0) {
  Item it = FileItem("Shared text", std::move(text), index);
  it.manifest.Kind = ItemKind::kText;
  return it;
}

// FolderItem copies `directory` into the manifest entry but does not consult it when it joins
// contents, so a directory with empty content yields an entry of size 0 and adds no bytes.
struct FolderFile {
  std::string path;
  bool directory = false;
  std::string content;
};

// Joins the files' contents in list order, with nothing between them, so the entry sizes are what
// locates each file in the stream. Files "abc" and "de" give entries of 3 and 2, content "abcde"
// and a total size of 5.
inline Item FolderItem(std::string name, const std::vector<FolderFile>& files, int index = 0) {
  Item it = FileItem(std::move(name), "", index);
  it.manifest.Kind = ItemKind::kFolder;
  std::vector<FolderEntry> entries;
  for (const auto& f : files) {
    entries.push_back({f.path, f.directory, static_cast<std::int64_t>(f.content.size())});
    it.content += f.content;
  }
  it.manifest.FolderEntries = std::move(entries);
  // FileItem computed size and hash for an empty string, so both must be set again once the joined
  // content is complete.
  it.manifest.SizeBytes = static_cast<std::int64_t>(it.content.size());
  it.manifest.SHA256 = hashASCIIHex(it.content);
  return it;
}

// Joins the items' contents in the same order as their manifests in Items. The batch gets its own
// transfer ID, while the nested manifests keep theirs. An empty vector gives "0 items" with size
// 0.
inline Item Batch(std::vector<Item> items) {
  Item b;
  b.manifest.TransferID = NewID();
  b.manifest.ItemID = std::string(kBatchItemID);
  b.manifest.Kind = ItemKind::kBatch;
  b.manifest.Name = std::to_string(items.size()) + " items";
  std::vector<Manifest> ms;
  for (auto& it : items) {
    b.content += it.content;
    ms.push_back(it.manifest);
  }
  b.manifest.Items = std::move(ms);
  b.manifest.SizeBytes = static_cast<std::int64_t>(b.content.size());
  b.manifest.SHA256 = hashASCIIHex(b.content);
  return b;
}

// A view without a copy: the characters behind `s` must outlive the returned span.
inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The control side of one sender.
class Control {
 public:
  static common::Result<Control> Dial(std::uint16_t port, const std::string& receiverFp,
                                      WsHttpRefusal* refusal = nullptr) {
    // The pin is built before any connection is made, so an unusable fingerprint fails without
    // touching the network.
    auto pin = PinnedClientTLSConfig(receiverFp);
    if (!pin) return common::Fail(pin.error());
    auto conn = DialWss("127.0.0.1", port, "/ws", *pin, In(kWait), refusal);
    if (!conn) return common::Fail(conn.error());
    Control c;
    c.conn = *conn;
    c.receiverFp = receiverFp;
    return c;
  }

  // Sends one raw text and reads one response envelope.
  common::Result<kbp::Envelope> Raw(std::string_view text) {
    // The next message on the connection is taken as the answer; its request ID is not compared.
    // Keep to one outstanding request, or responses will be paired with the wrong call.
    if (auto st = conn.WriteText(text, In(kWait)); !st) return common::Fail(st.error());
    auto msg = conn.Read(In(kWait));
    if (!msg) return common::Fail(msg.error());
    return kbp::Decode(msg->Text());
  }

  // IDs count up from "req-1", and a number is used up even when building the request fails.
  common::Result<kbp::Envelope> Call(std::string_view type, const boost::json::value& payload) {
    auto req = kbp::NewRequest("req-" + std::to_string(++next_), std::string(type), payload);
    if (!req) return common::Fail(req.error());
    return Raw(kbp::Encode(*req));
  }

  // A "transfer-only-v1" hello; with `identity` it carries a sender proof signed at `now`, and
  // with `resume` it asks to resume.
  common::Result<kbp::Envelope> Hello(std::string name, const TLSIdentity* identity = nullptr,
                                      common::TimePoint now = std::chrono::system_clock::now(),
                                      std::optional<boost::json::value> resume = std::nullopt) {
    // The default `now` is evaluated at each call, so a proof is fresh unless a test passes
    // another time. Without `identity`, no sender field appears in the payload at all.
    boost::json::object p;
    p["mode"] = kbp::mode::kTransferOnly;
    p["name"] = name;
    if (resume) p["resume"] = *resume;
    if (identity) {
      // The proof is signed over with the fingerprint given to Dial, tying it to this receiver. If
      // signing fails, no hello is sent.
      auto proof = SignSenderProof(identity, receiverFp, now);
      if (!proof) return common::Fail(proof.error());
      p["senderCert"] = proof->senderCert;
      p["senderTs"] = proof->senderTs;
      p["senderNonce"] = proof->senderNonce;
      p["senderSig"] = proof->senderSig;
    }
    return Call(kbp::type::kDeviceHello, p);
  }

  common::Result<kbp::Envelope> Offer(const Manifest& m) {
    return Call(kbp::type::kFileOffer, ManifestToJSON(m));
  }

  // The digest is computed anew from `m`, so a manifest altered after Offer sends a different
  // value. A digest that cannot be computed is sent as an empty string rather than stopping the
  // request.
  common::Result<kbp::Envelope> Bound(std::string_view type, const Manifest& m) {
    boost::json::object p;
    p["transferId"] = m.TransferID;
    p["manifestSha256"] = m.Digest().value_or("");
    return Call(type, p);
  }

  // The file token of a successful "transfer.start".
  common::Result<std::string> Start(const Manifest& m) {
    auto env = Bound(kbp::type::kTransferStart, m);
    if (!env) return common::Fail(env.error());
    // An envelope without an OK field counts as a refusal, just like one with OK false.
    if (!env->OK.value_or(false)) return common::Fail(env->Error ? env->Error->Text() : "refused");
    auto v = boost::json::parse(env->Payload);
    return std::string(v.as_object().at("fileToken").as_string());
  }

  WsConn conn;
  std::string receiverFp;

 private:
  int next_ = 0;
};

// Malformed JSON, a payload that is not an object, a missing key and a value that is not a string
// all give nullopt; an empty string is still returned as a value.
inline std::optional<std::string> PayloadString(const kbp::Envelope& env, std::string_view key) {
  boost::system::error_code ec;
  auto v = boost::json::parse(env.Payload, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* f = v.as_object().if_contains(key);
  if (!f || !f->is_string()) return std::nullopt;
  return std::string(f->as_string());
}

// The data side: handshake, frames, and what came back.
class Data {
 public:
  static common::Result<Data> Dial(std::uint16_t port, const std::string& receiverFp,
                                   WsHttpRefusal* refusal = nullptr) {
    auto pin = PinnedClientTLSConfig(receiverFp);
    if (!pin) return common::Fail(pin.error());
    auto conn = DialWss("127.0.0.1", port, ksft::kPath, *pin, In(kWait), refusal);
    if (!conn) return common::Fail(conn.error());
    Data d;
    d.conn = *conn;
    d.conn.SetReadLimit(ksft::kSenderReadLimit);
    return d;
  }

  // Sends the handshake and returns the reply's text (or the read error).
  common::Result<std::string> Handshake(const std::string& token, const Manifest& m) {
    // `token` comes from Control::Start for the same manifest. The reply is handed back as raw
    // text, so a refusal sent as a message also looks like success here and the caller has to
    // inspect it.
    boost::json::object h;
    h["mode"] = ksft::kModeGuest;
    h["role"] = ksft::kRoleTransferClient;
    h["fileToken"] = token;
    h["transferId"] = m.TransferID;
    h["manifestSha256"] = m.Digest().value_or("");
    if (auto st = conn.WriteText(boost::json::serialize(h), In(kWait)); !st) {
      return common::Fail(st.error());
    }
    auto reply = conn.Read(In(kWait));
    if (!reply) return common::Fail(reply.error());
    return std::string(reply->Text());
  }

  // The offset goes out as given, unchecked against earlier frames, so a test can send gaps or
  // overlaps on purpose.
  common::Status SendData(std::int64_t offset, std::string_view payload) {
    auto frame = ksft::Encode(static_cast<int>(ksft::Kind::Data), offset, Bytes(payload));
    if (!frame) return common::Fail(frame.error());
    return conn.Write(true, *frame, In(kWait));
  }

  common::Status SendEnd(std::int64_t total) {
    auto frame = ksft::Encode(static_cast<int>(ksft::Kind::End), total, {});
    if (!frame) return common::Fail(frame.error());
    return conn.Write(true, *frame, In(kWait));
  }

  // The next frame from the receiver as (kind, value).
  common::Result<std::pair<ksft::Kind, std::int64_t>> ReadFrame() {
    auto msg = conn.Read(In(kWait));
    if (!msg) return common::Fail(msg.error());
    auto f = ksft::Decode(msg->data);
    if (!f) return common::Fail(f.error());
    return std::pair{f->kind, f->value};
  }

  // Streams `content` in chunks, reading ACKs as they come, then END; returns every ACK value
  // and the END_ACK value (last), or the first error.
  common::Result<std::vector<std::int64_t>> StreamAll(std::string_view content,
                                                      std::size_t chunk = ksft::kChunkSize) {
    // `chunk` must be at least 1, or `sent` would never advance. Empty content sends no data
    // frame, just END with total 0.
    std::vector<std::int64_t> acks;
    std::int64_t sent = 0, acked = 0;
    const auto total = static_cast<std::int64_t>(content.size());
    while (sent < total) {
      // ACKs are read only when the window is full; the rest wait until after END. The check comes
      // before the send, so the bytes in flight can pass the window by less than one chunk: with a
      // window of 8 and chunks of 5, 10 bytes are out before the first wait.
      while (sent - acked >= ksft::kSendWindow) {
        auto f = ReadFrame();
        if (!f) return common::Fail(f.error());
        // An ACK value is a running total, so it replaces `acked` instead of being added to it.
        acked = f->second;
        acks.push_back(acked);
      }
      // The last chunk shrinks to what is left: 10 bytes in chunks of 4 go out as 4, 4 and 2.
      const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(chunk), total - sent);
      if (auto st = SendData(sent, content.substr(static_cast<std::size_t>(sent), n)); !st) {
        return common::Fail(st.error());
      }
      sent += n;
    }
    if (auto st = SendEnd(total); !st) return common::Fail(st.error());
    // Collects the ACKs still under way; END_ACK is what ends the loop, so its value is the last
    // element.
    for (;;) {
      auto f = ReadFrame();
      if (!f) return common::Fail(f.error());
      acks.push_back(f->second);
      if (f->first == ksft::Kind::EndAck) return acks;
    }
  }

  // Waits for the receiver to close and returns its close frame (code 0 when none came).
  WsCloseInfo AwaitClose() {
    // Messages that arrive before the close are dropped, up to 100 of them. A read that times out
    // ends the loop too, so code 0 can also mean the receiver left the connection open.
    for (int i = 0; i < 100; ++i) {
      auto msg = conn.Read(In(kWait));
      if (!msg) break;
    }
    return conn.PeerClose().value_or(WsCloseInfo{});
  }

  WsConn conn;
};

}  // namespace kestrava::quicktransfer::testsender
