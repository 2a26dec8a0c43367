#!/usr/bin/env bash
# Receive throughput of a 1 GiB file over loopback TLS next to this machine's AES-256-GCM and
# SHA-256 speed, measured in the same run: bench/receive.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
if [[ ! -f $dir/build.ninja ]]; then
  cmake --preset release -B "$dir" >/dev/null
fi
cmake -DKESTRAVA_BENCH=ON "$dir" >/dev/null
cmake --build "$dir" -j 2 --target receive_bench
echo "== openssl speed (16 KiB blocks are the relevant column)"
openssl speed -seconds 2 -evp aes-256-gcm 2>/dev/null | tail -1
openssl speed -seconds 2 -evp sha256 2>/dev/null | tail -1
echo "== receive 1 GiB over loopback TLS (peak_rss covers sender and receiver: one process)"
scripts/isolated "$dir/bench/receive_bench"
