#!/usr/bin/env bash
# The demo LAN that the README's main command (scripts/run) opens the window on, set up exactly as
# it does in a fresh clone: from the app's host, with the app's configuration, the demo device is
# listed by its own name within 5 s of starting, and what is sent to it is saved without a prompt.
# Usage: demo_lan.sh <path to kestrava>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/demo-lan.sh"

KESTRAVA=$(realpath "$1")
STATE=$WORK/state

started=$SECONDS
start_demo_lan "$STATE" "$KESTRAVA" || { fail "the demo LAN did not start"; finish demo_lan; exit; }

# The app's device takes its host's name, not this machine's.
if "${ON[@]}" "$KESTRAVA" identity | grep -qx "device-name: $DEMO_APP_NAME"; then pass
else fail "app device named: $("${ON[@]}" "$KESTRAVA" identity | grep device-name)"; fi

# Listed within 5 s of the demo device starting, under its own name.
"${ON[@]}" "$KESTRAVA" peers --wait 5 >"$WORK/peers.out" 2>"$WORK/peers.err"
if grep -q " \"$DEMO_DEVICE_NAME\" " "$WORK/peers.out"; then pass
else fail "peers from the app's host: $(cat "$WORK/peers.out")"; fi
echo "demo device listed $((SECONDS - started)) s after the set-up began"

# The demo trusts the app: a text sent by name is saved at once, no prompt answered.
if "${ON[@]}" "$KESTRAVA" send --peer "$DEMO_DEVICE_NAME" --text "hello demo" \
  >"$WORK/send.out" 2>"$WORK/send.err" && grep -q '^completed: items=1' "$WORK/send.out"; then pass
else fail "send to the demo device failed: $(cat "$WORK/send.err")"; fi
if wait_for "$WORK/rx.out" 'hello demo' 10; then pass; else fail "the demo device did not show the text"; fi

finish demo_lan
