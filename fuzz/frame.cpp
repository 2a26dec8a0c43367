// Fuzz target: data frame decoding, and that a decoded frame re-encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "ksft/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ksft = kestrava::ksft;
  auto frame = ksft::Decode(std::span(data, size));
  if (!frame) return 0;
  if (frame->payload.data() != data + ksft::kHeaderSize) std::abort();
  auto bytes = ksft::Encode(static_cast<int>(frame->kind), frame->value, frame->payload);
  if (!bytes || bytes->size() != size || std::memcmp(bytes->data(), data, size) != 0) std::abort();
  return 0;
}
