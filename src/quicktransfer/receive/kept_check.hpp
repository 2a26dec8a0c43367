// The check of kept staging before a resumed grant: the kept bytes are read back in stream order
// up to the kept offset and must hash to the digest recorded when they were acknowledged. The
// hashes it leaves are where the resumed stream's running hashes go on from.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "quicktransfer/receive/kept_staging.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace kestrava::quicktransfer {

struct ResumePoint {
  std::int64_t offset = 0;
  common::Sha256 whole;  // over [0, offset)
  // Per item of a batch (none for a lone item, whose hash is the whole one): the hash of its
  // bytes below the offset.
  std::vector<std::optional<common::Sha256>> items;
  std::vector<std::string> texts;  // per item: a text item's bytes below the offset
};

// Fails when a file is missing or short, the digest differs, or `stop` is set meanwhile.
common::Result<ResumePoint> CheckKeptStaging(const std::filesystem::path& staging,
                                             const KeptIndex& index, const Manifest& manifest,
                                             const std::atomic<bool>& stop);

}  // namespace kestrava::quicktransfer
