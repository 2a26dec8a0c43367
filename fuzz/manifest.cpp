// Fuzz target: manifest decoding and digest, the naming rules on raw input, and that a valid
// manifest keeps its digest through an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace {
namespace qt = kestrava::quicktransfer;

// The encoder leaves empty lists out, so only manifests without present-but-empty lists
// round-trip exactly.
bool hasEmptyList(const qt::Manifest& m) {
  if (m.FolderEntries && m.FolderEntries->empty()) return true;
  if (!m.Items) return false;
  if (m.Items->empty()) return true;
  for (const auto& item : *m.Items) {
    if (hasEmptyList(item)) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qt::validateManifestItemName(text);
  (void)qt::validateFolderSegment(text);
  (void)qt::QuoteText(text);
  if (kestrava::common::ValidUTF8(text)) (void)qt::FoldFolderPath(text);

  auto m = qt::DecodeManifest(text);
  if (!m) return 0;
  auto digest = m->Digest();
  if (!digest || hasEmptyList(*m)) return 0;
  auto again = qt::DecodeManifest(qt::EncodeManifest(*m));
  if (!again || !(*again == *m)) std::abort();
  auto digestAgain = again->Digest();
  if (!digestAgain || *digestAgain != *digest) std::abort();
  return 0;
}
