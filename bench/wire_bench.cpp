// Speed of the wire formats: manifest digests of the largest listings and batches a peer may
// offer, manifest decoding, and frame encoding and decoding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ksft/frame.hpp"
#include "quicktransfer/wire/manifest.hpp"

namespace {

namespace qt = kestrava::quicktransfer;
namespace ksft = kestrava::ksft;

std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "7d9e1f3a-5b7c-4d9e-8f1a-%012x", n);
  return buf;
}

// 5000 entries: 50 directories of 99 files. `stem` sets the file names' length and script.
qt::Manifest folder5000(const std::string& dirStem, const std::string& fileStem) {
  qt::Manifest m{uuid(1), "item-0", qt::ItemKind::kFolder, "Holiday Photos", 0, std::string(64, 'a'), {}, {}, {}};
  m.FolderEntries.emplace();
  m.FolderEntries->reserve(5000);
  for (int d = 0; d < 50; ++d) {
    const std::string dir = dirStem + std::to_string(d);
    m.FolderEntries->push_back({dir, true, 0});
    for (int f = 0; f < 99; ++f) {
      m.FolderEntries->push_back({dir + "/" + fileStem + std::to_string(f) + ".jpg", false, 1000 + f});
      m.SizeBytes += 1000 + f;
    }
  }
  return m;
}

qt::Manifest batch1000() {
  qt::Manifest m{uuid(0), "batch", qt::ItemKind::kBatch, "1000 items", 0, std::string(64, 'b'), std::vector<qt::Manifest>{}, {}, {}};
  for (int i = 0; i < 1000; ++i) {
    m.Items->push_back({uuid(i + 1), "item-" + std::to_string(i), qt::ItemKind::kFile, "IMG_2024_" + std::to_string(i) + ".jpg",
                        4'000'000 + i, std::string(64, 'c'), {}, {}, {}});
    m.SizeBytes += 4'000'000 + i;
  }
  return m;
}

void digestBench(benchmark::State& state, const qt::Manifest& m) {
  if (auto d = m.Digest(); !d) {
    state.SkipWithError(d.error().Text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.Digest());
}

void BM_DigestFolder5000ASCII(benchmark::State& state) {
  digestBench(state, folder5000("2024-album-", "IMG_20240101_"));
}
BENCHMARK(BM_DigestFolder5000ASCII)->Unit(benchmark::kMillisecond);

// Non-ASCII paths take the Unicode normalisation and case-mapping path for every entry.
void BM_DigestFolder5000Unicode(benchmark::State& state) {
  digestBench(state, folder5000("Überblick-Фото-", "Straße-写真-"));
}
BENCHMARK(BM_DigestFolder5000Unicode)->Unit(benchmark::kMillisecond);

// Paths near the listing's metadata bound (about 104 bytes each, 520 KB in all).
void BM_DigestFolder5000LongPaths(benchmark::State& state) {
  digestBench(state, folder5000(std::string(40, 'd') + "-", std::string(52, 'f') + "-"));
}
BENCHMARK(BM_DigestFolder5000LongPaths)->Unit(benchmark::kMillisecond);

void BM_DigestBatch1000(benchmark::State& state) { digestBench(state, batch1000()); }
BENCHMARK(BM_DigestBatch1000)->Unit(benchmark::kMillisecond);

void BM_DecodeManifestFolder5000(benchmark::State& state) {
  const std::string json = qt::EncodeManifest(folder5000("2024-album-", "IMG_20240101_"));
  for (auto _ : state) benchmark::DoNotOptimize(qt::DecodeManifest(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_DecodeManifestFolder5000)->Unit(benchmark::kMillisecond);

// Header written in place in front of a chunk already in the send buffer.
void BM_FrameEncodeHeader(benchmark::State& state) {
  std::vector<std::uint8_t> buf(ksft::kMaxFrameSize, 0x5A);
  std::int64_t offset = 0;
  for (auto _ : state) {
    auto st = ksft::EncodeHeader(1, offset, ksft::kChunkSize,
                                 std::span<std::uint8_t, ksft::kHeaderSize>(buf.data(), ksft::kHeaderSize));
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
    offset += static_cast<std::int64_t>(ksft::kChunkSize);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ksft::kMaxFrameSize));
}
BENCHMARK(BM_FrameEncodeHeader);

// Whole-frame encoding into a new buffer (one copy of the chunk).
void BM_FrameEncodeCopy(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk(ksft::kChunkSize, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(ksft::Encode(1, 0, chunk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ksft::kMaxFrameSize));
}
BENCHMARK(BM_FrameEncodeCopy);

void BM_FrameDecode(benchmark::State& state) {
  const auto frame = ksft::Encode(1, 1 << 20, std::vector<std::uint8_t>(ksft::kChunkSize, 0x5A));
  for (auto _ : state) {
    auto f = ksft::Decode(*frame);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame->size()));
}
BENCHMARK(BM_FrameDecode);

}  // namespace
