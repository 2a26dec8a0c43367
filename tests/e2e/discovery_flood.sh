#!/usr/bin/env bash
# Three test hosts on a private bridge: host 1 floods the multicast DNS group with invented
# instances and addresses (thousands of packets a second, malformed ones and queries among them)
# while host 0 runs a receiver and host 2, a real device, comes up in the middle of the flood.
# The receiver's list stays within one sender's share plus the real device, the real device is
# listed, and the receiver's memory, threads and CPU stay bounded; the figures are printed. The
# flood stops by itself after its seconds.
# Usage: discovery_flood.sh <path to kestrava>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")
FLOOD=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/mdns_flood.py
FLOOD_SECONDS=20
FLOOD_RATE=4000
# The flooding host's share of the cache, and the one real device.
MAX_PEERS=33
MAX_RSS_KIB=$((64 * 1024))
MAX_THREADS=64
# Percent of one core over the flood; the flood's own sender shares the machine.
MAX_CPU_PERCENT=90

make_hosts d 192.168.76 3 || { echo "cannot create the test hosts" >&2; exit 1; }
HOST_NAMES=(flooded-desk "" real-laptop)
mkdir -p "$WORK/rxconf" "$WORK/realconf" "$WORK/lookconf" "$WORK/inbox" "$WORK/realinbox"
REAL_ID=$(on 2 "$KESTRAVA" --config "$WORK/realconf" identity | sed -n 's/^device-id: //p')
[[ -n $REAL_ID ]] || { fail "no device id for the real device"; exit 1; }

at_host 0
start_prompted "$WORK" "${ON[@]}" "$KESTRAVA" --config "$WORK/rxconf" receive --dir "$WORK/inbox"
RX_PID=$BG_PID
wait_for "$WORK/rx.out" '^listening: ' || { fail "receiver did not start"; exit 1; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sample() {
  local peak=0 n
  while kill -0 "$RX_PID" 2>/dev/null && [[ ! -f $WORK/flood.done ]]; do
    n=$(sed -n 's/^Threads:\s*//p' "/proc/$RX_PID/status" 2>/dev/null)
    [[ -n $n ]] && ((n > peak)) && peak=$n
    echo "$peak" >"$WORK/threads.peak"
    sleep 0.1
  done
}
sample &
PIDS+=("$!")
SAMPLER=$!

TICKS0=$(cpu_ticks "$RX_PID")
T0=$(date +%s.%N)
at_host 1
"${ON[@]}" python3 "$FLOOD" 192.168.76.11 192.168.76 --rate "$FLOOD_RATE" --seconds "$FLOOD_SECONDS" \
  >"$WORK/flood.out" 2>"$WORK/flood.err" &
FLOOD_PID=$!
PIDS+=("$FLOOD_PID")
sleep 4

# The real device comes up while the cache is already being flooded.
at_host 2
"${ON[@]}" "$KESTRAVA" --config "$WORK/realconf" receive --dir "$WORK/realinbox" \
  </dev/null >"$WORK/real.out" 2>"$WORK/real.err" &
REAL_PID=$!
PIDS+=("$REAL_PID")
wait_for "$WORK/real.out" '^listening: ' || fail "real device did not start"

# Another engine on the flooded host looks for it, still during the flood.
on 0 "$KESTRAVA" --config "$WORK/lookconf" peers --wait 5 >"$WORK/peers.out" 2>"$WORK/peers.err"
if grep -q "^$REAL_ID " "$WORK/peers.out"; then pass; else fail "the real device is not listed during the flood"; fi
LISTED=$(grep -c '' "$WORK/peers.out")

wait "$FLOOD_PID"
T1=$(date +%s.%N)
TICKS1=$(cpu_ticks "$RX_PID")
touch "$WORK/flood.done"
wait "$SAMPLER"
grep -q '^sent=' "$WORK/flood.out" || fail "the flood did not run"

# The receiver's own list: the real device is on it, and it never held more than the share.
if wait_for "$WORK/rx.out" '^peers: ' 5; then pass; else fail "the receiver reported no peers"; fi
MAX_REPORTED=$(sed -n 's/^peers: \([0-9]*\)$/\1/p' "$WORK/rx.out" | sort -n | tail -1)
if ((MAX_REPORTED <= MAX_PEERS)); then pass; else fail "the receiver listed $MAX_REPORTED peers"; fi

HZ=$(getconf CLK_TCK)
CPU=$(awk -v t="$((TICKS1 - TICKS0))" -v hz="$HZ" -v a="$T0" -v b="$T1" \
  'BEGIN { printf "%d", 100 * t / hz / (b - a) }')
PEAK_KIB=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$RX_PID/status")
PEAK_THREADS=$(cat "$WORK/threads.peak" 2>/dev/null || echo 0)
echo "flood: $(cat "$WORK/flood.out")"
echo "receiver: cpu ${CPU}% of a core over the flood, peak rss ${PEAK_KIB} KiB," \
  "peak threads ${PEAK_THREADS}, most peers listed ${MAX_REPORTED}; another engine listed ${LISTED}"
if ((CPU <= MAX_CPU_PERCENT)); then pass; else fail "receiver cpu ${CPU}%"; fi
if [[ -n $PEAK_KIB ]] && ((PEAK_KIB < MAX_RSS_KIB)); then pass; else fail "receiver peak rss ${PEAK_KIB} KiB"; fi
if ((PEAK_THREADS > 0 && PEAK_THREADS <= MAX_THREADS)); then pass; else fail "receiver peak threads ${PEAK_THREADS}"; fi

exec 3>&-
kill -INT "$RX_PID" "$REAL_PID" 2>/dev/null
wait "$RX_PID" "$REAL_PID" 2>/dev/null
finish "discovery flood"
