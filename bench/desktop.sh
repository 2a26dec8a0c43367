#!/usr/bin/env bash
# The desktop window's speed and memory under Xvfb (real OpenGL through Mesa): launch to first
# frame (median of 7 warm starts), resident memory with the window shown, CPU with the window
# hidden (10 s) and with the radar animating; then with a tray host (trayer) running, the four
# figures of a tray program against their goals: the first window after the start, resident
# memory shown and idle, resident memory 5 s after closing the window to the tray, and the time
# a click on the tray icon takes to bring it back. Starts discovery, so it runs in a private
# network namespace. bench/desktop.sh [build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
if ! scripts/isolated --check; then
  command -v trayer >/dev/null || scripts/setup
  if [[ ! -f $dir/build.ninja ]]; then cmake --preset release -B "$dir" >/dev/null; fi
  cmake -DKESTRAVA_BENCH=ON "$dir" >/dev/null
  cmake --build "$dir" -j 2 --target desktop_bench >/dev/null
  exec scripts/isolated bash "$0" "$@"
fi
bench=$dir/bench/desktop_bench
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# A display of our own, numbered by Xvfb itself.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 n <"$work/displayfd"
export DISPLAY=":$n" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

config=$work/config
# The first run creates the configuration and warms the caches; the others are warm starts.
"$bench" first-frame "$(date +%s%N)" "$config" >/dev/null 2>&1
times=()
for _ in 1 2 3 4 5 6 7; do
  times+=("$("$bench" first-frame "$(date +%s%N)" "$config" 2>"$work/phases" | sed -n 's/^first_frame_ms //p')")
  tr '\n' ' ' <"$work/phases" >&2
  echo >&2
done
median() { sort -n | awk '{a[NR]=$1} END {printf "%s (min %s, max %s, runs %d)", a[int((NR+1)/2)], a[1], a[NR], NR}'; }
printf 'first_frame_ms median %s\n' "$(printf '%s\n' "${times[@]}" | median)"
"$bench" steady

# A tray host: an XEmbed system tray along the bottom edge of the display.
trayer --edge bottom --height 32 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root -tree | grep -q '"panel"' && break; sleep 0.05; done
# The tray icon docks into the tray host: the X server reports its window's new parent. Appended,
# so that emptying the file before each start lets the next line begin at its start.
stdbuf -oL xev -root -event substructure 2>/dev/null | while IFS= read -r line; do
  [[ $line == ReparentNotify* ]] && echo "${EPOCHREALTIME/./}"
done >>"$work/docked" &
pids+=($!)
sleep 0.5
"$bench" tray-start "$(date +%s%N)" "$config" >/dev/null 2>&1 || true
windows=()
icons=()
for _ in 1 2 3 4 5; do
  : >"$work/docked"
  launch=$(date +%s%N)
  windows+=("$("$bench" tray-start "$launch" "$config" 2>/dev/null | sed -n 's/^first_window_ms //p')")
  docked=$(head -1 "$work/docked")
  [[ -n $docked ]] && icons+=("$(awk -v d="$docked" -v l="$launch" 'BEGIN {printf "%.1f", (d * 1000 - l) / 1e6}')")
done
cycle=$("$bench" tray-cycle "$config")
echo "$cycle"

echo "with a tray host, against the goals:"
printf 'first window         %s ms   goal < 1000 ms\n' "$(printf '%s\n' "${windows[@]}" | median)"
((${#icons[@]})) && printf '  tray icon docked   %s ms\n' "$(printf '%s\n' "${icons[@]}" | median)"
awk '/^rss_shown_mib/ {printf "shown, idle          %s MiB   goal < 130 MiB\n", $2}
     /^rss_hidden_mib 5 s/ {printf "closed to the tray   %s MiB 5 s after closing   goal < 70 MiB\n", $4}
     /^reopen_ms/ {printf "reopen from the tray median %s ms, worst %s ms   goal < 300 ms\n", $3, $5}' <<<"$cycle"
