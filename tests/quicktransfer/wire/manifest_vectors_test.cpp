// Recomputes the manifest test vectors under tests/data/manifests: each manifest's hash input and
// digest must match the bytes written there by the independent recipe (make_vectors.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hex.hpp"
#include "common/strings.hpp"
#include "quicktransfer/wire/manifest.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;

TEST(ManifestVectors, HashInputAndDigestMatch) {
  const fs::path dir = fs::path(KESTRAVA_TEST_DATA_DIR) / "manifests";
  int checked = 0;
  for (const char* name : {"single_file", "text", "folder_nested", "folder_empty", "batch_mixed"}) {
    SCOPED_TRACE(name);
    const std::string base = (dir / name).string();
    auto m = DecodeManifest(testsupport::ReadFile(base + ".json"));
    ASSERT_TRUE(m) << m.error().Text();

    const std::string hexInput(common::TrimSpace(testsupport::ReadFile(base + ".hashinput.hex")));
    auto wantInput = common::HexDecode(hexInput);
    ASSERT_TRUE(wantInput) << wantInput.error().Text();
    auto input = m->HashInput();
    ASSERT_TRUE(input) << input.error().Text();
    EXPECT_EQ(common::HexEncode(*input), hexInput);

    const std::string wantDigest(common::TrimSpace(testsupport::ReadFile(base + ".sha256")));
    auto digest = m->Digest();
    ASSERT_TRUE(digest) << digest.error().Text();
    EXPECT_EQ(*digest, wantDigest);

    // Our own encoding of the manifest must give the same digest (the empty listing aside,
    // which the encoder leaves out by design).
    if (!(m->FolderEntries && m->FolderEntries->empty())) {
      auto again = DecodeManifest(EncodeManifest(*m));
      ASSERT_TRUE(again);
      EXPECT_EQ(again->Digest().value_or(""), wantDigest);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

}  // namespace
}  // namespace kestrava::quicktransfer
