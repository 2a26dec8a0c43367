// Frame layout checks, header writing and parsing.
#include "ksft/frame.hpp"

#include <cstring>

namespace kestrava::ksft {
namespace {

// Builds and checks KSFT frames as raw bytes. Encode sizes one buffer for the whole frame, has
// EncodeHeader fill the first 24 bytes and then copies the payload behind them. EncodeHeader runs
// checkShape before it writes, so a refused frame leaves the caller's buffer untouched. Decode
// tests the same layout from the other side and returns a view into its input.
constexpr const char* kInvalidFrame = "invalid KSFT v1 binary frame";
constexpr const char* kPayloadLimit = "KSFT payload exceeds 1 MiB chunk limit";
constexpr std::uint8_t kMagic[4] = {'K', 'S', 'F', 'T'};

// Explicit byte order so the layout does not depend on the host.
void putLE(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Starts at the highest byte and shifts it up as lower ones join: the size bytes 00 00 10 00 read
// as 0x100000, which is 1,048,576.
std::uint64_t getLE(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The kind stays an int so that 257, say, is refused here; narrowed to one byte first, it would
// become 1 and pass for DATA.
common::Status checkShape(int kind, std::size_t payloadSize) {
  if (kind == static_cast<int>(Kind::Data)) {
    if (payloadSize == 0 || payloadSize > kChunkSize) return common::Fail(kPayloadLimit);
    return {};
  }
  if (kind < static_cast<int>(Kind::Ack) || kind > static_cast<int>(Kind::EndAck) ||
      payloadSize != 0) {
    return common::Fail(kInvalidFrame);
  }
  return {};
}

}  // namespace

common::Status EncodeHeader(int kind, std::int64_t value, std::size_t payloadSize,
                            std::span<std::uint8_t, kHeaderSize> out) {
  if (auto st = checkShape(kind, payloadSize); !st) return st;
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  p[4] = kVersion;
  p[5] = static_cast<std::uint8_t>(kind);
  p[6] = p[7] = 0;
  putLE(p + 8, static_cast<std::uint64_t>(value), 8);
  putLE(p + 16, payloadSize, 4);
  std::memset(p + 20, 0, 4);
  return {};
}

common::Result<std::vector<std::uint8_t>> Encode(int kind, std::int64_t value,
                                                 std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(kHeaderSize + payload.size());
  if (auto st = EncodeHeader(kind, value, payload.size(),
                             std::span<std::uint8_t, kHeaderSize>(out.data(), kHeaderSize));
      !st) {
    return common::Fail(st.error());
  }
  if (!payload.empty()) std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
  return out;
}

common::Result<Frame> Decode(std::span<const std::uint8_t> bytes) {
  // Must come first: the reads below use fixed offsets up to byte 23.
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxFrameSize) return common::Fail(kInvalidFrame);
  const std::uint8_t* p = bytes.data();
  const std::size_t payloadSize = bytes.size() - kHeaderSize;
  const auto value = static_cast<std::int64_t>(getLE(p + 8, 8));
  const int kind = p[5];
  const bool layoutOK = std::memcmp(p, kMagic, 4) == 0 && p[4] == kVersion && p[6] == 0 &&
                        p[7] == 0 && getLE(p + 20, 4) == 0 && value >= 0 &&
                        getLE(p + 16, 4) == payloadSize;
  if (!layoutOK) return common::Fail(kInvalidFrame);
  // DATA needs no upper bound here, as the kMaxFrameSize check already caps the payload at
  // kChunkSize.
  const bool shapeOK = kind == static_cast<int>(Kind::Data)
                           ? payloadSize > 0
                           : kind >= static_cast<int>(Kind::Ack) &&
                                 kind <= static_cast<int>(Kind::EndAck) && payloadSize == 0;
  if (!shapeOK) return common::Fail(kInvalidFrame);
  return Frame{static_cast<Kind>(kind), value, bytes.subspan(kHeaderSize)};
}

}  // namespace kestrava::ksft
