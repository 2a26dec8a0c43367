#!/usr/bin/env bash
# Two test hosts on a private bridge find each other by multicast DNS: `kestrava peers` on one
# lists the receiver on the other with its address, port and fingerprint (and never itself), the
# receiver reports the new peer, and `kestrava send --peer` reaches it by name and by id; a name
# that nobody announces fails after the wait. Sends multicast, so it always runs inside a private
# network namespace (lib.sh starts it over in one when needed).
# Usage: nearby_send.sh <path to kestrava>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")

make_hosts n 192.168.78 2 || { echo "cannot create the test hosts" >&2; exit 1; }
HOST_NAMES=(desk-a laptop-b)

mkdir -p "$WORK/rxconf" "$WORK/txconf" "$WORK/inbox"
printf 'found nearby\n' >"$WORK/note.txt"
RX_ID=$(on 0 "$KESTRAVA" --config "$WORK/rxconf" identity | sed -n 's/^device-id: //p')
TX_ID=$(on 1 "$KESTRAVA" --config "$WORK/txconf" identity | sed -n 's/^device-id: //p')
[[ -n $RX_ID && -n $TX_ID ]] || { fail "no device ids"; exit 1; }

at_host 0
start_prompted "$WORK" "${ON[@]}" "$KESTRAVA" --config "$WORK/rxconf" receive --dir "$WORK/inbox"
RX_PID=$BG_PID
wait_for "$WORK/rx.out" '^listening: ' || { fail "receiver did not start"; exit 1; }
read -r RX_PORT RX_CERT < <(sed -nE 's/^listening: port=([0-9]+) fingerprint=([0-9a-f]{64})$/\1 \2/p' "$WORK/rx.out")

# The list from the other host: exactly the receiver, with its announced endpoint.
on 1 "$KESTRAVA" --config "$WORK/txconf" peers --wait 4 >"$WORK/peers.out" 2>"$WORK/peers.err"
want="$RX_ID \"desk-a\" Windows 192.168.78.10:$RX_PORT $RX_CERT batch=yes folders=yes trusted=no"
if [[ $(cat "$WORK/peers.out") == "$want" ]]; then pass; else fail "peers listed: $(cat "$WORK/peers.out")"; fi
# The receiver saw the lister's engine come (and, after its goodbye, go).
if wait_for "$WORK/rx.out" '^peers: 1$' 10; then pass; else fail "receiver did not report the peer"; fi

# Sending by name, then by id: each offer comes from this device's name and is accepted.
send_to() {
  local label=$1 query=$2 offers
  shift 2
  offers=$(grep -c '^offer: ' "$WORK/rx.out")
  on 1 "$KESTRAVA" --config "$WORK/txconf" send --peer "$query" "$@" \
    >"$WORK/$label.out" 2>"$WORK/$label.err" &
  local tx=$! deadline=$((SECONDS + 20))
  until (($(grep -c '^offer: .*from="laptop-b"' "$WORK/rx.out") > offers)); do
    ((SECONDS >= deadline)) && break
    sleep 0.05
  done
  echo y >&3
  wait "$tx"
}

send_to by-name desk-a "$WORK/note.txt"
RC=$?
if [[ $RC == 0 ]] && grep -qx "completed: items=1 bytes=13" "$WORK/by-name.out" &&
  wait_for "$WORK/rx.out" "saved: .*note.txt$" && cmp -s "$WORK/note.txt" "$WORK/inbox/note.txt"; then
  pass
else
  fail "send by name (exit $RC)"
fi

send_to by-id "$RX_ID" --text "hello by id"
RC=$?
if [[ $RC == 0 ]] && wait_for "$WORK/rx.out" 'text: from="laptop-b" hello by id$'; then
  pass
else
  fail "send by id (exit $RC)"
fi

# Nobody announces this name: the send gives up after its wait, before any offer.
START=$SECONDS
on 1 "$KESTRAVA" --config "$WORK/txconf" send --peer nobody "$WORK/note.txt" \
  >"$WORK/nobody.out" 2>"$WORK/nobody.err"
RC=$?
if [[ $RC == 1 ]] && grep -qx 'kestrava: no nearby device "nobody" found' "$WORK/nobody.err" &&
  ((SECONDS - START >= 4)) && [[ $(grep -c '^offer: ' "$WORK/rx.out") == 2 ]]; then
  pass
else
  fail "unknown peer (exit $RC)"
fi

exec 3>&-
kill -INT "$RX_PID" 2>/dev/null
wait "$RX_PID" 2>/dev/null
finish "nearby send"
