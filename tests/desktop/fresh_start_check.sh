#!/usr/bin/env bash
# Starts the desktop app N times (default 5), each time in a fresh home folder on a fresh session
# bus whose accessibility bus starts at the same moment as the app (the race a first start meets),
# under Xvfb with Qt's accessibility bridge on. A start passes when the window's tabs appear on the
# accessibility bus; a start that ends before that fails with its exit status and standard error.
# Starts the app's engine, so it runs inside a private network namespace (lib.sh sees to it).
# Usage: fresh_start_check.sh <path to kestrava-desktop> [N]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
DESKTOP=$(realpath "$1")
COUNT=${2:-5}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0

# one_start DIR: one start of the app on a display of its own (the accessibility bus leaves its
# address on the display's root window, which a later start must not find); the probe's status.
one_start() {
  local dir=$1 rc
  start_xvfb || exit 1
  xvfb=$XVFB_PID
  mkdir -p "$dir/home"
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    "$0" >"$1/app.out" 2>"$1/app.err" &
    app=$!
    /usr/bin/python3 - "$app" "$2" <<"PY"
import os, sys, time
sys.path.insert(0, sys.argv[2])
import accessibility_check as check
pid = int(sys.argv[1])
deadline = time.time() + 30
while time.time() < deadline:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        sys.exit(3)  # the app ended before its window showed
    app = check.find_app(time.time() + 1)
    if app is not None and len(check.tabs(app)) == 4:
        sys.exit(0)
    time.sleep(0.2)
sys.exit(4)
PY
    rc=$?
    if [[ $rc == 3 ]]; then wait $app; echo "exit status $?" >"$1/status"; fi
    kill $app $launcher 2>/dev/null
    wait $app 2>/dev/null
    exit $rc' "$DESKTOP" "$dir" "$HERE"
  rc=$?
  kill $xvfb 2>/dev/null
  wait $xvfb 2>/dev/null
  return $rc
}

for ((i = 1; i <= COUNT; i++)); do
  CASE="start $i"
  CASE_DIR="$WORK/start$i"
  one_start "$CASE_DIR"
  rc=$?
  # A display that refused the app's connection (seen once among many runs beside other tests'
  # displays) says nothing of the app: that start is made once more on a new display.
  if [[ $rc == 3 ]] && grep -q 'could not connect to display' "$CASE_DIR/app.err"; then
    echo "start $i: the display refused the connection; starting again on a new one" >&2
    CASE_DIR="$WORK/start$i-again"
    one_start "$CASE_DIR"
    rc=$?
  fi
  case $rc in
    0) pass ;;
    3) fail "the app ended before its window showed ($(cat "$CASE_DIR/status"))" ;;
    4) fail "no window on the accessibility bus within 30 s" ;;
    *) fail "the probe failed ($rc)" ;;
  esac
done
finish fresh-starts
