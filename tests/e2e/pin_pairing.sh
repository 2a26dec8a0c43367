#!/usr/bin/env bash
# Two test hosts on a private bridge: `kestrava code` on one, `kestrava send --pin` on the other
# completes a transfer; a second use of the same code (by PIN or by the code itself) is refused by
# the receiver. Sends datagrams (broadcast, a /24 sweep), so it always runs inside a private
# network namespace (lib.sh starts it over in one when needed).
# Usage: pin_pairing.sh <path to kestrava>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")

make_hosts p 192.168.79 2 || { echo "cannot create the test hosts" >&2; exit 1; }

mkdir -p "$WORK/rxconf" "$WORK/txconf" "$WORK/inbox"
printf 'paired by pin\n' >"$WORK/note.txt"

# The receiving host shows its bundle and answers prompts through fd 3.
at_host 0
start_prompted "$WORK" "${ON[@]}" "$KESTRAVA" --config "$WORK/rxconf" code --dir "$WORK/inbox"
RX_PID=$BG_PID
wait_for "$WORK/rx.out" '^expires: ' || { fail "no bundle shown"; exit 1; }
PIN=$(sed -nE 's/^pin: ([0-9]{3}) ([0-9]{3})$/\1-\2/p' "$WORK/rx.out")
CODE=$(sed -nE 's/^code: (kestrava-guest-v1:[A-Za-z0-9_-]+)$/\1/p' "$WORK/rx.out")
[[ -n $PIN && -n $CODE ]] || { fail "pin or code missing"; exit 1; }
grep -qF "$(printf '\xe2\x96')" "$WORK/rx.out" || fail "no QR symbol drawn"

# First use, by PIN written with a hyphen, from the other host.
at_host 1
"${ON[@]}" "$KESTRAVA" --config "$WORK/txconf" send --name "PIN Sender" --pin "$PIN" "$WORK/note.txt" \
  >"$WORK/tx1.out" 2>"$WORK/tx1.err" &
TX_PID=$!
PIDS+=("$TX_PID")
wait_for "$WORK/rx.out" '^offer: .*from="PIN Sender" items=1 ' 30 || fail "no offer from the PIN sender"
echo y >&3
wait "$TX_PID"
RC=$?
[[ $RC == 0 ]] || fail "PIN send exit $RC"
grep -qx "completed: items=1 bytes=14" "$WORK/tx1.out" || fail "PIN send did not complete"
wait_for "$WORK/rx.out" 'done: .*state=COMPLETED' || fail "receiver did not complete"
cmp -s "$WORK/note.txt" "$WORK/inbox/note.txt" || fail "received file differs"

# Second use of the same invitation: by the code, then by the PIN (its room still lives).
for how in --code --pin; do
  value=$CODE
  [[ $how == --pin ]] && value=${PIN/-/ }
  on 1 "$KESTRAVA" --config "$WORK/txconf" send "$how" "$value" "$WORK/note.txt" \
    >"$WORK/tx2.out" 2>"$WORK/tx2.err"
  RC=$?
  [[ $RC == 1 ]] || fail "second use ($how) exit $RC, want 1"
  grep -q "Invitation is invalid, expired or already used" "$WORK/tx2.err" ||
    fail "second use ($how) not refused by the receiver"
done
[[ $(grep -c '^offer: ' "$WORK/rx.out") == 1 ]] || fail "a refused sender reached an offer"

exec 3>&-
kill -INT "$RX_PID" 2>/dev/null
wait "$RX_PID" 2>/dev/null
! grep -q "$CODE" "$WORK/tx1.out" "$WORK/tx1.err" "$WORK/rx.err" || fail "code printed outside its command"
((FAILED)) || pass
finish "pin pairing"
