// The DNS message packer and the bounded parser. Every length read from a packet is checked
// against what is left before it is used.
#include "sysplatform/mdns/dns_message.hpp"

#include <map>
#include <string_view>

namespace kestrava::sysplatform::mdns {
namespace {

// ---------------------------------------------------------------- packing

class Packer {
 public:
  // Output is only appended, except for record lengths, which are patched in place. A message of
  // up to 512 bytes is built without reallocating.
  Packer() { buf_.reserve(512); }

  // Network byte order, high byte first: 0x8400 is written as 84 00.
  void u16(std::uint16_t v) {
    buf_.push_back(static_cast<std::uint8_t>(v >> 8));
    buf_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }

  // Checks every label before writing one, so a failed call adds nothing to the buffer. It then
  // writes length-prefixed labels from the left until the rest of the name can be replaced by a
  // pointer, or closes the name with a zero byte.
  common::Status name(std::string_view text, bool compress) {
    if (text.size() > kMaxNameText) return common::Fail("dns name too long");
    if (text.empty() || text.back() != '.') return common::Fail("dns name not fully qualified");
    if (text == ".") {
      buf_.push_back(0);
      return common::Ok();
    }
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (start < text.size()) {
      // The final dot checked above means find succeeds on each pass, so dot is never npos and
      // start ends exactly at text.size().
      std::size_t dot = text.find('.', start);
      std::string_view label = text.substr(start, dot - start);
      if (label.empty()) return common::Fail("dns name has an empty label");
      if (label.size() > kMaxLabel) return common::Fail("dns label too long");
      labels.push_back(label);
      start = dot + 1;
    }
    std::size_t offsetInText = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // With the first name at offset 12, "a.local." is stored as 12 and "local." as 14; a later
      // "b.local." writes its label b and then the pointer 0xC00E.
      std::string suffix(text.substr(offsetInText));
      if (compress) {
        auto it = offsets_.find(suffix);
        if (it != offsets_.end()) {
          // Stored offsets are below 0x4000, so they never overlap the two marker bits. A pointer
          // also ends the name, so no zero byte follows it.
          u16(static_cast<std::uint16_t>(0xC000 | it->second));
          return common::Ok();
        }
        // Pointers hold 14 bits; later suffixes past that simply stay uncompressed.
        if (buf_.size() < 0x4000) offsets_.emplace(std::move(suffix), buf_.size());
      }
      buf_.push_back(static_cast<std::uint8_t>(labels[i].size()));
      bytes(labels[i]);
      offsetInText += labels[i].size() + 1;
    }
    buf_.push_back(0);
    return common::Ok();
  }

  common::Status record(const ResourceRecord& rr) {
    if (auto st = name(rr.name, true); !st) return st;
    u16(rr.type);
    u16(rr.cls);
    u32(rr.ttl);
    // Remembers where the length field sits. The size of the data is known only once its names
    // have been written, possibly compressed, so two zero bytes hold the place until then.
    const std::size_t lenAt = buf_.size();
    u16(0);
    switch (rr.type) {
      case kTypeA:
        buf_.insert(buf_.end(), rr.a.begin(), rr.a.end());
        break;
      case kTypePTR:
        if (auto st = name(rr.target, true); !st) return st;
        break;
      case kTypeSRV:
        u16(rr.priority);
        u16(rr.weight);
        u16(rr.port);
        // SRV targets are left uncompressed, as RFC 2782 asks.
        if (auto st = name(rr.target, false); !st) return st;
        break;
      case kTypeTXT:
        // TXT data must hold at least one string, so an empty list is written as a single
        // zero-length one.
        if (rr.txt.empty()) {
          buf_.push_back(0);
        }
        for (const std::string& s : rr.txt) {
          if (s.size() > 255) return common::Fail("dns TXT string too long");
          buf_.push_back(static_cast<std::uint8_t>(s.size()));
          bytes(s);
        }
        break;
      default:
        return common::Fail("dns record type cannot be packed");
    }
    // The 2 leaves out the length field itself: an A record gives 4 here.
    const std::size_t len = buf_.size() - lenAt - 2;
    if (len > 0xFFFF) return common::Fail("dns record data too long");
    buf_[lenAt] = static_cast<std::uint8_t>(len >> 8);
    buf_[lenAt + 1] = static_cast<std::uint8_t>(len);
    return common::Ok();
  }

  // Ends the packer's use: the buffer is moved out while offsets_ still holds positions in it.
  std::vector<std::uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<std::uint8_t> buf_;
  // Maps a name suffix, final dot included, to its position in the message. Keys compare exactly,
  // so names that differ in case share no bytes and each keeps its spelling.
  std::map<std::string, std::size_t, std::less<>> offsets_;
};

// ---------------------------------------------------------------- parsing

class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> p) : p_(p) {}

  // pos_ never passes the end of the packet, so the subtraction cannot wrap. A failed read leaves
  // the cursor where it was.
  bool u16(std::uint16_t& v) {
    if (p_.size() - pos_ < 2) return false;
    v = static_cast<std::uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t hi = 0, lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    v = (std::uint32_t{hi} << 16) | lo;
    return true;
  }

  // Reads a possibly compressed name at the cursor. Pointers must point strictly backwards from
  // the label that holds them, which rules out loops; the jump count is capped besides.
  common::Status name(std::string& out) {
    auto end = nameAt(pos_, out);
    if (!end) return std::unexpected(end.error());
    pos_ = *end;
    return common::Ok();
  }

  // Decodes the name at a given offset without moving the cursor and returns the offset just past
  // its bytes there. record() relies on this to compare a name's end with the stated data length.
  common::Result<std::size_t> nameAt(std::size_t at, std::string& out) {
    out.clear();
    std::size_t cursor = at;
    std::size_t resume = 0;  // where the caller continues: after the first pointer
    bool jumped = false;
    int jumps = 0;
    std::size_t wireLen = 0;
    for (;;) {
      if (cursor >= p_.size()) return common::Fail("dns name truncated");
      const std::uint8_t len = p_[cursor];
      if (len == 0) {
        if (!jumped) resume = cursor + 1;
        break;
      }
      const std::uint8_t kind = len & 0xC0;
      if (kind == 0xC0) {
        if (cursor + 1 >= p_.size()) return common::Fail("dns name truncated");
        const std::size_t target = static_cast<std::size_t>(((len & 0x3F) << 8) | p_[cursor + 1]);
        if (target >= cursor) return common::Fail("dns compression pointer not backwards");
        // Labels read forward from a target may reach a pointer again; this cap and the length
        // limit below end such a walk.
        if (++jumps > 64) return common::Fail("dns compression chain too long");
        // Only the first pointer sets this: a name at 30 made of the label b and a pointer at 32
        // resumes at 34, wherever the pointer leads.
        if (!jumped) resume = cursor + 2;
        jumped = true;
        cursor = target;
        continue;
      }
      if (kind != 0) return common::Fail("dns label type unsupported");
      // With the top two bits clear, len is at most 63; the whole label must lie inside the packet
      // before it is copied.
      if (cursor + 1 + len > p_.size()) return common::Fail("dns name truncated");
      // Summed across jumps, so pointers cannot assemble a longer name. The length byte counts for
      // the dot that the text form adds.
      wireLen += 1u + len;
      if (wireLen > kMaxNameText) return common::Fail("dns name too long");
      out.append(reinterpret_cast<const char*>(p_.data() + cursor + 1), len);
      out.push_back('.');
      cursor += 1u + len;
    }
    // No labels before the zero byte means the root name, which the packer also expects as ".".
    if (out.empty()) out = ".";
    return resume;
  }

  common::Status question(Question& q) {
    if (auto st = name(q.name); !st) return st;
    if (!u16(q.type) || !u16(q.cls)) return common::Fail("dns question truncated");
    return common::Ok();
  }

  common::Status record(ResourceRecord& rr) {
    if (auto st = name(rr.name); !st) return st;
    std::uint16_t rdlen = 0;
    if (!u16(rr.type) || !u16(rr.cls) || !u32(rr.ttl) || !u16(rdlen)) {
      return common::Fail("dns record truncated");
    }
    // Everything below may index up to end without further checks against the packet size.
    if (p_.size() - pos_ < rdlen) return common::Fail("dns record data truncated");
    const std::size_t start = pos_;
    const std::size_t end = pos_ + rdlen;
    switch (rr.type) {
      case kTypeA:
        if (rdlen != 4) return common::Fail("dns A record of wrong length");
        for (std::size_t i = 0; i < 4; ++i) rr.a[i] = p_[start + i];
        break;
      case kTypePTR: {
        auto after = nameAt(start, rr.target);
        if (!after) return std::unexpected(after.error());
        // A compressed name may continue elsewhere in the packet, but its own bytes must fill the
        // data exactly.
        if (*after != end) return common::Fail("dns PTR data of wrong length");
        break;
      }
      case kTypeSRV: {
        // Six bytes of priority, weight and port, plus at least one byte for the target name.
        if (rdlen < 7) return common::Fail("dns SRV record truncated");
        auto at = [&](std::size_t i) {
          return static_cast<std::uint16_t>((p_[start + i] << 8) | p_[start + i + 1]);
        };
        rr.priority = at(0);
        rr.weight = at(2);
        rr.port = at(4);
        auto after = nameAt(start + 6, rr.target);
        if (!after) return std::unexpected(after.error());
        if (*after != end) return common::Fail("dns SRV data of wrong length");
        break;
      }
      case kTypeTXT: {
        std::size_t i = start;
        while (i < end) {
          const std::size_t len = p_[i];
          // i is below end, so the subtraction cannot wrap. With 3 data bytes left, a string may
          // state a length of 2 at most.
          if (len > end - i - 1) return common::Fail("dns TXT string truncated");
          rr.txt.emplace_back(reinterpret_cast<const char*>(p_.data() + i + 1), len);
          i += 1 + len;
        }
        break;
      }
      default:
        break;
    }
    // Moves past the data by its stated length, which is also how records of other types are
    // skipped.
    pos_ = end;
    return common::Ok();
  }

 private:
  std::span<const std::uint8_t> p_;
  std::size_t pos_ = 0;
};

}  // namespace

common::Result<std::vector<std::uint8_t>> PackMessage(const Message& msg) {
  const std::size_t total =
      msg.answers.size() + msg.authorities.size() + msg.additionals.size();
  if (msg.questions.size() > 0xFFFF || total > kMaxRecords) {
    return common::Fail("dns message has too many records");
  }
  Packer p;
  p.u16(msg.id);
  p.u16(msg.flags);
  p.u16(static_cast<std::uint16_t>(msg.questions.size()));
  p.u16(static_cast<std::uint16_t>(msg.answers.size()));
  p.u16(static_cast<std::uint16_t>(msg.authorities.size()));
  p.u16(static_cast<std::uint16_t>(msg.additionals.size()));
  for (const Question& q : msg.questions) {
    if (auto st = p.name(q.name, true); !st) return std::unexpected(st.error());
    p.u16(q.type);
    p.u16(q.cls);
  }
  // The order must match the counts written in the header, since nothing in the packet marks where
  // a section begins.
  for (const auto* section : {&msg.answers, &msg.authorities, &msg.additionals}) {
    for (const ResourceRecord& rr : *section) {
      if (auto st = p.record(rr); !st) return std::unexpected(st.error());
    }
  }
  return p.take();
}

common::Result<Message> ParseMessage(std::span<const std::uint8_t> packet) {
  Parser p(packet);
  Message msg;
  std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!p.u16(msg.id) || !p.u16(msg.flags) || !p.u16(qd) || !p.u16(an) || !p.u16(ns) ||
      !p.u16(ar)) {
    return common::Fail("dns header truncated");
  }
  // Counts are claims: nothing is reserved from them, and each entry must really be there.
  if (std::size_t{qd} + an + ns + ar > kMaxRecords) {
    return common::Fail("dns message has too many records");
  }
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    if (auto st = p.question(q); !st) return std::unexpected(st.error());
    msg.questions.push_back(std::move(q));
  }
  // Sections are read in header order for the same reason; a different order would file records
  // under the wrong list.
  const std::pair<std::uint16_t, std::vector<ResourceRecord>*> sections[] = {
      {an, &msg.answers}, {ns, &msg.authorities}, {ar, &msg.additionals}};
  for (const auto& [count, list] : sections) {
    for (std::uint16_t i = 0; i < count; ++i) {
      ResourceRecord rr;
      if (auto st = p.record(rr); !st) return std::unexpected(st.error());
      list->push_back(std::move(rr));
    }
  }
  return msg;
}

}  // namespace kestrava::sysplatform::mdns
