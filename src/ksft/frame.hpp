// The data channel's binary frame: a fixed 24-byte little-endian header and an optional payload,
// with the channel's size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace kestrava::ksft {

enum class Kind : std::uint8_t { Data = 1, Ack = 2, End = 3, EndAck = 4 };

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::uint8_t kVersion = 1;
// Largest DATA payload; also the `chunkSize` of the file grant and the handshake reply.
inline constexpr std::size_t kChunkSize = 1'048'576;
inline constexpr std::size_t kMaxFrameSize = kHeaderSize + kChunkSize;
// Bytes a sender may have sent but not yet seen acknowledged.
inline constexpr std::int64_t kSendWindow = 8'388'608;
// A receiver acknowledges at least every this many bytes (and at the total).
inline constexpr std::int64_t kAckInterval = 2'097'152;
// Read limits of one WebSocket message on the channel.
inline constexpr std::size_t kReceiverReadLimit = 1'049'625;
inline constexpr std::size_t kSenderReadLimit = 65'561;

// A decoded frame. `payload` points into the decoded buffer: it is valid only as long as that
// buffer is, and lets the receiver hash and write without copying.
struct Frame {
  Kind kind = Kind::Data;
  std::int64_t value = 0;
  std::span<const std::uint8_t> payload;
};

// Writes the header of a frame carrying `payloadSize` bytes into `out`, after the same checks as
// Encode, so a sender can place the payload right behind it in its own buffer.
common::Status EncodeHeader(int kind, std::int64_t value, std::size_t payloadSize,
                            std::span<std::uint8_t, kHeaderSize> out);

// The whole frame. DATA needs 1 to kChunkSize payload bytes ("KSFT payload exceeds 1 MiB chunk
// limit", also for an empty one); the other kinds take none and unknown kinds are refused
// ("invalid KSFT v1 binary frame"). The value is written as given.
common::Result<std::vector<std::uint8_t>> Encode(int kind, std::int64_t value,
                                                 std::span<const std::uint8_t> payload);

// Checks every layout rule; any failure is "invalid KSFT v1 binary frame".
common::Result<Frame> Decode(std::span<const std::uint8_t> bytes);

}  // namespace kestrava::ksft
