#!/usr/bin/env bash
# Three test hosts on a private bridge: host 1 floods the receiver on host 0 with connections that
# never become a transfer (idle TCP, cut-off TLS handshakes, slow request headers, WebSockets
# that never say hello; 1000 a round, in rounds), while host 2 sends a folder. The folder must
# arrive whole, and the receiver must stay under 64 MiB of memory and a bounded thread count.
# Prints the receiver's peak memory and threads. The flood stops by itself (rounds and seconds).
# Usage: flood_receive.sh <path to kestrava>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")
FLOOD=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/flood_client.py
MAX_RSS_KIB=$((64 * 1024))
# The receiver's own threads, two per connection it holds (the flooding host gets its share of
# four), and the sender's two connections, with room to spare.
MAX_THREADS=40

make_hosts f 192.168.77 3 || { echo "cannot create the test hosts" >&2; exit 1; }
RX_ADDR=192.168.77.10

# A folder of a few files, big enough that the transfer overlaps the flood.
mkdir -p "$WORK/rxconf" "$WORK/txconf" "$WORK/inbox" "$WORK/album/sub"
for i in 1 2 3 4; do head -c $((3 * 1024 * 1024)) /dev/urandom >"$WORK/album/photo$i.bin"; done
printf 'notes\n' >"$WORK/album/sub/notes.txt"

at_host 0
start_prompted "$WORK" "${ON[@]}" "$KESTRAVA" --config "$WORK/rxconf" receive --dir "$WORK/inbox"
RX_PID=$BG_PID
wait_for "$WORK/rx.out" '^listening: ' || { fail "receiver did not start"; exit 1; }
PORT=$(sed -nE 's/^listening: port=([0-9]+) .*/\1/p' "$WORK/rx.out")
FP=$(sed -nE 's/^listening: .* fingerprint=([0-9a-f]{64}).*/\1/p' "$WORK/rx.out")

# Samples the receiver's thread count while the flood runs; its peak memory is read at the end.
sample_threads() {
  local peak=0 n
  while kill -0 "$RX_PID" 2>/dev/null && [[ ! -f $WORK/flood.done ]]; do
    n=$(sed -n 's/^Threads:\s*//p' "/proc/$RX_PID/status" 2>/dev/null)
    [[ -n $n ]] && ((n > peak)) && peak=$n
    echo "$peak" >"$WORK/threads.peak"
    sleep 0.1
  done
}
sample_threads &
SAMPLER=$!
PIDS+=("$SAMPLER")

START=$SECONDS
at_host 1
"${ON[@]}" python3 "$FLOOD" "$RX_ADDR" "$PORT" --count 1000 --rounds 3 --seconds 45 --hold 12 \
  >"$WORK/flood.out" 2>"$WORK/flood.err" &
FLOOD_PID=$!
PIDS+=("$FLOOD_PID")
sleep 2

# The real sender, from its own host, while the flood is on.
at_host 2
"${ON[@]}" "$KESTRAVA" --config "$WORK/txconf" send --name "Flood Survivor" "$WORK/album" \
  --to "$RX_ADDR:$PORT" --cert "$FP" >"$WORK/tx.out" 2>"$WORK/tx.err" &
TX_PID=$!
PIDS+=("$TX_PID")
if wait_for "$WORK/rx.out" '^offer: .*from="Flood Survivor"' 30; then
  echo y >&3
  pass
else
  fail "no offer from the sender during the flood"
fi
deadline=$((SECONDS + 60))
while kill -0 "$TX_PID" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
kill "$TX_PID" 2>/dev/null
wait "$TX_PID"
TX_RC=$?
if [[ $TX_RC == 0 ]] && diff -r "$WORK/album" "$WORK/inbox/album" >/dev/null; then
  pass
else
  fail "the folder did not arrive whole during the flood (sender exit $TX_RC)"
fi

wait "$FLOOD_PID"
touch "$WORK/flood.done"
wait "$SAMPLER"
ROUNDS=$(grep -c '^round=' "$WORK/flood.out")
if ((ROUNDS >= 1)); then pass; else fail "the flood did not run a round"; fi

PEAK_KIB=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$RX_PID/status")
PEAK_THREADS=$(cat "$WORK/threads.peak" 2>/dev/null || echo 0)
echo "flood: $(tr '\n' ' ' <"$WORK/flood.out")"
echo "receiver: peak rss ${PEAK_KIB} KiB, peak threads ${PEAK_THREADS}, flood ran $((SECONDS - START)) s"
if [[ -n $PEAK_KIB ]] && ((PEAK_KIB < MAX_RSS_KIB)); then pass; else fail "receiver peak rss ${PEAK_KIB} KiB"; fi
if ((PEAK_THREADS > 0 && PEAK_THREADS <= MAX_THREADS)); then pass; else fail "receiver peak threads ${PEAK_THREADS}"; fi

exec 3>&-
kill -INT "$RX_PID" 2>/dev/null
wait "$RX_PID" 2>/dev/null
finish "flood receive"
