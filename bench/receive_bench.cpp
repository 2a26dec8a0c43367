// Receiving one large file over loopback TLS from the in-process test sender: throughput of the
// whole receive path (TLS, frames, hashing, staging, verification, placement) and peak memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/hex.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/support/test_sender.hpp"

namespace kestrava::quicktransfer {
namespace {

namespace fs = std::filesystem;
using namespace testsender;

// Peak resident memory of this process in KiB, where the system reports it.
long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    // Drops the rest of a line that did not match, with key as scratch space, so the next read
    // starts at the following line's label.
    std::getline(status, key);
  }
  // Reached when the file cannot be opened or has no such line; the counter then shows 0.
  return 0;
}

// Setup and checking run with the timer paused; one thread both sends chunks and reads
// acknowledgements.
void BM_ReceiveLargeFile(benchmark::State& state) {
  const std::int64_t total = state.range(0);
  // One MiB of varied bytes, repeated: the sender holds no more than that.
  std::string chunk(ksft::kChunkSize, '\0');
  // The product alone repeats every 256 bytes; the shifted term changes every 512, so byte 0 is 0
  // and byte 512 is 1.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 9));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // Hashes the chunk as often as the send loop sends it, so total must be a whole number of
  // chunks.
  for (std::int64_t off = 0; off < total; off += static_cast<std::int64_t>(chunk.size())) {
    EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
  }
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);

  auto identity = LoadOrCreateTLSIdentity("");
  const fs::path dir = fs::temp_directory_path() / "kestrava-receive-bench";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    ReceiverConfig cfg;
    // Port 0 lets the system pick a free port, which the dials below read back through Port().
    cfg.listenAddr = "127.0.0.1:0";
    cfg.identity = *identity;
    cfg.receiveDir = dir;
    auto receiver = NewReceiver(std::move(cfg));
    const std::string fp = (*identity)->CertSHA256Hex();
    Item item = FileItem("big.bin", "");
    item.manifest.SizeBytes = total;
    item.manifest.SHA256 = common::HexEncode(std::span<const std::uint8_t>(md, len));
    auto c = Control::Dial((*receiver)->Port(), fp);
    (void)c->Hello("bench");
    (void)c->Offer(item.manifest);
    const std::string sid = (*receiver)->PendingOffers().at(0).SessionID;
    (void)(*receiver)->Approve(sid, *item.manifest.Digest(), ConflictDecision::kKeepBoth);
    auto token = c->Start(item.manifest);
    auto d = Data::Dial((*receiver)->Port(), fp);
    (void)d->Handshake(*token, item.manifest);
    state.ResumeTiming();

    std::int64_t sent = 0, acked = 0;
    bool ok = true;
    while (ok && sent < total) {
      // An acknowledgement carries an absolute offset, not an increment, so it replaces acked.
      // Reading happens only once the window is full.
      while (sent - acked >= ksft::kSendWindow) {
        auto f = d->ReadFrame();
        if (!f) {
          ok = false;
          break;
        }
        acked = f->second;
      }
      if (!ok || !d->SendData(sent, chunk)) ok = false;
      sent += static_cast<std::int64_t>(chunk.size());
    }
    ok = ok && d->SendEnd(total).has_value();
    // Acknowledgements still queued are skipped; the timed part ends when EndAck arrives.
    while (ok) {
      auto f = d->ReadFrame();
      if (!f) ok = false;
      else if (f->first == ksft::Kind::EndAck) break;
    }
    state.PauseTiming();
    // A failed transfer short-circuits the size query, which would throw if the file were absent.
    if (!ok || fs::file_size(dir / "big.bin") != static_cast<std::uintmax_t>(total)) {
      state.SkipWithError("transfer failed");
    }
    (void)(*receiver)->Close();
    fs::remove_all(dir);
    // The benchmark loop stops the timer itself when it ends, so it must be running again here.
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
  // The peak covers the whole process, sender included.
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
}

BENCHMARK(BM_ReceiveLargeFile)->Arg(std::int64_t{1} << 30)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrava::quicktransfer
