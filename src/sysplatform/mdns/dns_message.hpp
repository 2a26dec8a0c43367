// DNS messages (RFC 1035): a packer with name compression and a parser for untrusted packets,
// bounded in name length, label count, pointer chains and record counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace kestrava::sysplatform::mdns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePTR = 12;
inline constexpr std::uint16_t kTypeTXT = 16;
inline constexpr std::uint16_t kTypeSRV = 33;
inline constexpr std::uint16_t kClassIN = 1;

inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

// Longest name in text form, with its final ".": 255 bytes (RFC 1035's limit on the wire form).
inline constexpr std::size_t kMaxNameText = 255;
inline constexpr std::size_t kMaxLabel = 63;
// More records than this in one message is not something a LAN peer needs to send.
inline constexpr std::size_t kMaxRecords = 512;

struct Question {
  std::string name;  // text form, ending in "."
  std::uint16_t type = 0;
  std::uint16_t cls = 0;
};

// One resource record; the fields that matter for its type are filled, the others stay empty.
struct ResourceRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t cls = 0;
  std::uint32_t ttl = 0;
  std::array<std::uint8_t, 4> a{};  // A
  std::string target;               // PTR and SRV
  std::uint16_t priority = 0;       // SRV
  std::uint16_t weight = 0;         // SRV
  std::uint16_t port = 0;           // SRV
  std::vector<std::string> txt;     // TXT
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool IsResponse() const { return (flags & kFlagResponse) != 0; }
};

// Packs a message; names are compressed (record owners and PTR targets). Fails on a name that
// does not fit DNS (256 bytes or more, an empty or over-long label), a TXT string over 255 bytes,
// or a record type it cannot pack (A, PTR, SRV, TXT only).
common::Result<std::vector<std::uint8_t>> PackMessage(const Message& msg);

// Parses a whole message. Records of other types are kept with their owner, type, class and TTL
// only. Trailing bytes after the last record are ignored.
common::Result<Message> ParseMessage(std::span<const std::uint8_t> packet);

}  // namespace kestrava::sysplatform::mdns
