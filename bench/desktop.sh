#!/usr/bin/env bash
# The desktop window's speed and memory under Xvfb (real OpenGL through Mesa): launch to first
# frame (median of 7 warm starts), resident memory with the window shown, CPU with the window
# hidden (10 s) and with the radar animating. Starts discovery, so it runs in a private network
# namespace. bench/desktop.sh [build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
if ! scripts/isolated --check; then
  if [[ ! -f $dir/build.ninja ]]; then cmake --preset release -B "$dir" >/dev/null; fi
  cmake -DKESTRAVA_BENCH=ON "$dir" >/dev/null
  cmake --build "$dir" -j 2 --target desktop_bench >/dev/null
  exec scripts/isolated bash "$0" "$@"
fi
bench=$dir/bench/desktop_bench
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$(mktemp -d)

config=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$config"' EXIT
# The first run creates the configuration and warms the caches; the others are warm starts.
"$bench" first-frame "$(date +%s%N)" "$config" >/dev/null 2>&1
times=()
for _ in 1 2 3 4 5 6 7; do
  times+=("$("$bench" first-frame "$(date +%s%N)" "$config" 2>"$config/phases" | sed -n 's/^first_frame_ms //p')")
  tr '\n' ' ' <"$config/phases" >&2
  echo >&2
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "first_frame_ms median %s (min %s, max %s, runs %d)\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
"$bench" steady
