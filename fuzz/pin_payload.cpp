// Fuzz target: opening an encrypted pairing payload as it arrives in a reply, and PIN spelling.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quicktransfer/pairing/pinpair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qt = kestrava::quicktransfer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The seeds were sealed for this PIN, so the fuzzer also reaches the code parser behind the tag.
  auto opened = qt::DecryptPairInvitation("123456", text);
  if (opened && (opened->Port < 1 || opened->Port > 65535)) std::abort();
  const qt::NormalizedPIN pin = qt::NormalizeSixDigits(text);
  auto derived = qt::DerivePairRoomAndKey(text);
  if (pin.Valid != derived.has_value()) std::abort();
  if (derived && derived->Room.size() != qt::kPinRoomHexLength) std::abort();
  return 0;
}
