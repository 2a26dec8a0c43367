// Fuzz target: control envelope decoding, and that what decodes survives an encode round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kbp/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto env = kestrava::kbp::Decode(bytes);
  if (!env) return 0;
  const std::string encoded = kestrava::kbp::Encode(*env);
  auto again = kestrava::kbp::Decode(encoded);
  if (!again || !(*again == *env)) std::abort();
  if (env->Error) (void)env->Error->ToError().Text();
  return 0;
}
