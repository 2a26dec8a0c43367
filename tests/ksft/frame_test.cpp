// The data frame codec: layout, every refusal rule, and that decoding hands out a view.
#include "ksft/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kestrava::ksft {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The texts are spelled out here instead of taken from the codec, so a changed message fails the
// tests.
constexpr const char* kInvalid = "invalid KSFT v1 binary frame";
constexpr const char* kTooLarge = "KSFT payload exceeds 1 MiB chunk limit";

// A frame laid out by hand, independent of the encoder.
Bytes rawFrame(std::uint8_t kind, std::int64_t value, std::size_t payload,
               std::uint32_t lengthField) {
  // Filling with zeros sets both reserved fields, bytes 6 to 7 and 20 to 23, to the value that a
  // valid frame needs.
  Bytes b(kHeaderSize + payload, 0);
  std::memcpy(b.data(), "KSFT", 4);
  b[4] = 1;
  b[5] = kind;
  // The value goes into bytes 8 to 15, lowest byte first. The cast to unsigned makes the shift
  // well defined for negative values too. For example 2097152, which is 0x200000, puts 0x20 into
  // byte 10 and leaves the rest zero.
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  // The length is a separate argument, so a test can make it disagree with the payload really
  // present.
  for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<std::uint8_t>(lengthField >> (8 * i));
  for (std::size_t i = 0; i < payload; ++i) b[kHeaderSize + i] = static_cast<std::uint8_t>(i * 7);
  return b;
}
// The honest form, where the length field equals the number of payload bytes.
Bytes rawFrame(std::uint8_t kind, std::int64_t value, std::size_t payload) {
  return rawFrame(kind, value, payload, static_cast<std::uint32_t>(payload));
}
// Takes the frame by value, so changing one byte leaves the caller's frame as it was and one good
// frame can serve many cases.
Bytes with(Bytes b, std::size_t at, std::uint8_t byte) {
  b[at] = byte;
  return b;
}

// Checks the encoder against bytes written out in full, so a mistake shared by Encode and Decode,
// such as a swapped byte order, cannot hide in a round trip.
TEST(Frame, AckMatchesTheDocumentedBytes) {
  const Bytes want = {0x4B, 0x53, 0x46, 0x54, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto got = Encode(2, 2'097'152, {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, want);
  auto back = Decode(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, Kind::Ack);
  EXPECT_EQ(back->value, 2'097'152);
  EXPECT_TRUE(back->payload.empty());
}

TEST(Frame, DecodeAcceptsEveryKindInItsShape) {
  struct Case {
    Bytes bytes;
    Kind kind;
    std::int64_t value;
    std::size_t payload;
    const char* why;
  };
  // DATA is tried at both ends of its payload range, one byte and a full chunk. The other kinds
  // consist of the header alone.
  const std::vector<Case> cases = {
      {rawFrame(1, 0, 1), Kind::Data, 0, 1, "smallest DATA"},
      {rawFrame(1, 7 << 20, kChunkSize), Kind::Data, 7 << 20, kChunkSize, "DATA of a full chunk"},
      {rawFrame(2, 0, 0), Kind::Ack, 0, 0, "24-byte ACK"},
      {rawFrame(3, INT64_MAX, 0), Kind::End, INT64_MAX, 0, "END with the largest value"},
      {rawFrame(4, 5 << 20, 0), Kind::EndAck, 5 << 20, 0, "END_ACK"},
  };
  for (const auto& c : cases) {
    auto f = Decode(c.bytes);
    ASSERT_TRUE(f) << c.why << ": " << f.error().Text();
    EXPECT_EQ(f->kind, c.kind) << c.why;
    EXPECT_EQ(f->value, c.value) << c.why;
    EXPECT_EQ(f->payload.size(), c.payload) << c.why;
  }
}

TEST(Frame, DecodeRefusesEveryBrokenRule) {
  struct Case {
    Bytes bytes;
    const char* why;
  };
  // A valid frame on its own, so a case that alters one byte of it is refused because of that
  // byte.
  const Bytes ack = rawFrame(2, 1, 0);
  const std::vector<Case> cases = {
      {Bytes(23, 0), "shorter than a header"},
      {Bytes(ack.begin(), ack.end() - 1), "truncated header"},
      {rawFrame(1, 0, 0), "DATA without payload"},
      {rawFrame(1, 0, kChunkSize + 1), "DATA one byte over the chunk size"},
      {with(ack, 0, 'k'), "magic differs"},
      {with(ack, 3, 'X'), "magic differs in its last byte"},
      {with(ack, 4, 2), "version 2"},
      {with(ack, 4, 0), "version 0"},
      {with(ack, 6, 1), "first reserved field, low byte"},
      {with(ack, 7, 0x80), "first reserved field, high byte"},
      {with(ack, 20, 1), "second reserved field, low byte"},
      {with(ack, 23, 1), "second reserved field, high byte"},
      {rawFrame(2, -1, 0), "value -1 (all bytes 0xFF)"},
      {rawFrame(3, INT64_MIN, 0), "most negative value"},
      {rawFrame(1, 0, 11, 10), "length field 10 with 11 payload bytes"},
      {rawFrame(1, 0, 10, 11), "length field 11 with 10 payload bytes"},
      {rawFrame(2, 0, 0, 1), "ACK whose length field claims a payload"},
      {rawFrame(2, 0, 1), "ACK with a payload"},
      {rawFrame(3, 0, 4), "END with a payload"},
      {rawFrame(4, 0, 1), "END_ACK with a payload"},
      {rawFrame(0, 0, 0), "kind 0"},
      {rawFrame(5, 0, 0), "kind 5"},
      {rawFrame(0xFF, 0, 1), "kind 255 with payload"},
  };
  // Each broken rule gives the same text, even the oversized payload, for which Encode has a
  // message of its own.
  for (const auto& c : cases) {
    auto f = Decode(c.bytes);
    ASSERT_FALSE(f) << c.why;
    EXPECT_EQ(f.error().Text(), kInvalid) << c.why;
  }
}

TEST(Frame, DecodeReturnsAViewIntoTheInput) {
  const Bytes b = rawFrame(1, 42, 100);
  auto f = Decode(b);
  ASSERT_TRUE(f);
  // Equal addresses prove that nothing was copied. The frame's payload is therefore valid only as
  // long as the input buffer lives and is not reallocated.
  EXPECT_EQ(f->payload.data(), b.data() + kHeaderSize);
  EXPECT_EQ(f->payload.size(), 100u);
}

TEST(Frame, EncodeRefusals) {
  struct Case {
    int kind;
    std::size_t payload;
    const char* want;
    const char* why;
  };
  // The kind is passed as an int and must be checked before it is narrowed: 257 cut to a byte is 1
  // and would pass for DATA.
  const std::vector<Case> cases = {
      {1, 0, kTooLarge, "DATA needs a payload; the limit text covers the empty one too"},
      {1, kChunkSize + 1, kTooLarge, "DATA over 1 MiB"},
      {2, 1, kInvalid, "ACK with payload"},
      {3, 1, kInvalid, "END with payload"},
      {4, 1, kInvalid, "END_ACK with payload"},
      {5, 0, kInvalid, "kind 5"},
      {0, 0, kInvalid, "kind 0"},
      {-1, 0, kInvalid, "negative kind"},
      {257, 0, kInvalid, "kind that would wrap to 1 in a byte"},
  };
  // One buffer of the largest size needed serves each case, which takes as many bytes from its
  // front as it asks for.
  const Bytes payload(kChunkSize + 1, 0xAB);
  for (const auto& c : cases) {
    auto got = Encode(c.kind, 0, std::span(payload.data(), c.payload));
    ASSERT_FALSE(got) << c.why;
    EXPECT_EQ(got.error().Text(), c.want) << c.why;
  }
}

TEST(Frame, EncodeDecodeRoundTrip) {
  Bytes payload(kChunkSize);
  // Mixing in the higher bits makes neighbouring 256-byte blocks differ: byte 0 is 0 while byte
  // 256 is 1. A payload shifted by a block would be noticed.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  // This value needs 43 bits, so an encoder that kept just the low 32 would fail. Its bytes are
  // five times FF, then 07, then two zeros.
  auto bytes = Encode(1, (std::int64_t{1} << 43) - 1, payload);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), kMaxFrameSize);
  // Builds a header that announces a full chunk but has no payload behind it; the real bytes are
  // appended next.
  Bytes want = rawFrame(1, (std::int64_t{1} << 43) - 1, 0, kChunkSize);
  want.insert(want.end(), payload.begin(), payload.end());
  EXPECT_EQ(*bytes, want);
  auto f = Decode(*bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::Data);
  EXPECT_EQ(f->value, (std::int64_t{1} << 43) - 1);
  EXPECT_TRUE(std::equal(f->payload.begin(), f->payload.end(), payload.begin(), payload.end()));
}

TEST(Frame, EncodeHeaderWritesIntoTheCallersBuffer) {
  // A sender reads the chunk straight behind the header in one buffer.
  Bytes buf(kHeaderSize + 5, 0xEE);
  std::memcpy(buf.data() + kHeaderSize, "chunk", 5);
  // Only the payload's length is passed, not its bytes, so the chunk already behind the header
  // stays where it is.
  ASSERT_TRUE(EncodeHeader(1, 9, 5, std::span<std::uint8_t, kHeaderSize>(buf.data(), kHeaderSize)));
  auto f = Decode(buf);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->value, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->payload.data()), f->payload.size()), "chunk");

  std::array<std::uint8_t, kHeaderSize> header{};
  // The header form applies the same rule as Encode: an ACK may not announce a payload.
  auto st = EncodeHeader(2, 0, 3, header);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kInvalid);
}

TEST(Frame, EncodeWritesANegativeValueAsGiven) {
  // Encode does not judge the value; the peer's Decode refuses it.
  auto bytes = Encode(2, -1, {});
  ASSERT_TRUE(bytes);
  // Bytes 8 to 15 hold the value, and -1 in two's complement is eight times 0xFF.
  EXPECT_TRUE(std::all_of(bytes->begin() + 8, bytes->begin() + 16, [](auto b) { return b == 0xFF; }));
  auto f = Decode(*bytes);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), kInvalid);
}

}  // namespace
}  // namespace kestrava::ksft
