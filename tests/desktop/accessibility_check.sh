#!/usr/bin/env bash
# Starts the desktop app under Xvfb on a private session bus with the accessibility bus running
# and Qt's bridge on, then reads and operates it through AT-SPI (accessibility_check.py).
# Starts the app's engine, so it runs inside a private network namespace (lib.sh sees to it).
# Usage: accessibility_check.sh <path to kestrava-desktop>
# (ACCESSIBILITY_CHECK_ARGS=-v prints the tree and the events heard.)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
DESKTOP=$(realpath "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_xvfb || exit 1
export XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home" QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
mkdir -p "$HOME"
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  sleep 0.5
  "$0" >"$1/app.out" 2>"$1/app.err" &
  app=$!
  /usr/bin/python3 "$2/accessibility_check.py" ${ACCESSIBILITY_CHECK_ARGS:-}
  rc=$?
  kill $app $launcher 2>/dev/null
  wait $app 2>/dev/null
  exit $rc' "$DESKTOP" "$WORK" "$HERE"
RC=$?
[[ $RC == 0 ]] || show_logs "$WORK"
exit $RC
