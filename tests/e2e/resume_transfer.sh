#!/usr/bin/env bash
# A 256 MiB folder between two namespaced test hosts whose link is shaped to 400 Mbit/s, broken
# half-way: (reset) the sending host's connections are reset (ss -K); the send reconnects by
# itself, continues from what the receiver kept, and the bytes on the link after the reset are at
# most the rest of the content plus 8 MiB; (kill) the receiver is killed with SIGKILL half-way and
# started again on the same port and configuration; the send continues from what the killed
# receiver had indexed; (later) the receiver is killed half-way and stays away until the send
# runs out of retries, which says how to resume it; once the receiver is back, `kestrava send
# --resume` continues from what it kept, without asking again; (no-resume) a receiver that does
# not resume sees no retry, and the send ends with today's error.
# Usage: resume_transfer.sh <path to kestrava> [case...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")
shift
MiB=1048576
TOTAL=$((256 * MiB))
PORT=47000
# The longest a send may take here: one that runs out of its 2-minute retry window.
SENDER_WAIT=200
RX_ADDR=192.168.77.11

make_hosts rs 192.168.77 2 || { echo "cannot make test hosts" >&2; exit 1; }
# The sender's side of the link, like a fast LAN.
on 0 tc qdisc add dev eth0 root tbf rate 400mbit burst 256kb latency 50ms || exit 1

# One folder for every case: 8 files of 32 MiB.
SRC=$WORK/src/album
mkdir -p "$SRC"
for i in 1 2 3 4 5 6 7 8; do head -c $((32 * MiB)) /dev/urandom >"$SRC/part-$i.bin"; done

new_case() {
  CASE=$1
  CASE_DIR=$WORK/$CASE
  mkdir -p "$CASE_DIR/rxconf" "$CASE_DIR/txconf" "$CASE_DIR/inbox"
  RX_OUT=$CASE_DIR/rx.out
  TX_OUT=$CASE_DIR/tx.out
  TX_ERR=$CASE_DIR/tx.err
}

# start_receiver [ARGS...]: `kestrava receive` on host 1 with its prompts fed through fd 3.
start_receiver() {
  at_host 1
  rm -f "$CASE_DIR/rx.in"
  start_prompted "$CASE_DIR" "${ON[@]}" "$KESTRAVA" --config "$CASE_DIR/rxconf" receive \
    --dir "$CASE_DIR/inbox" --port "$PORT" "$@"
  RX_PID=$BG_PID
  wait_for "$RX_OUT" '^listening: ' || { fail "receiver did not start"; return 1; }
  FP=$(sed -nE 's/^listening: .* fingerprint=([0-9a-f]{64}).*/\1/p' "$RX_OUT")
}

start_sender() {
  at_host 0
  "${ON[@]}" "$KESTRAVA" --config "$CASE_DIR/txconf" send --name "Resume Sender" "$SRC" \
    --to "$RX_ADDR:$PORT" --cert "$FP" >"$TX_OUT" 2>"$TX_ERR" &
  TX_PID=$!
  PIDS+=("$TX_PID")
}

staged_bytes() {
  local d
  d=$(find "$CASE_DIR/inbox" -maxdepth 1 -name '.kestrava-staging-*' -type d | head -n 1)
  [[ -n $d ]] || { echo 0; return; }
  du -sb --exclude=resume.json "$d" | cut -f1
}

# await_half: until the receiver has staged half of the content.
await_half() {
  local deadline=$((SECONDS + 60))
  until (($(staged_bytes) >= TOTAL / 2)); do
    ((SECONDS >= deadline)) && { fail "half the content never arrived"; return 1; }
    sleep 0.05
  done
}

# link_payload: TCP payload bytes that reached host 1 so far (frame bytes less the Ethernet, IP
# and TCP-with-timestamps headers of each packet).
link_payload() {
  ip -n "${HOSTS[1]}" -s -j link show eth0 |
    python3 -c 'import json,sys; s=json.load(sys.stdin)[0]["stats64"]["rx"]; print(s["bytes"]-66*s["packets"])'
}

expect_whole() {
  [[ $TX_RC == 0 ]] || { fail "sender exit $TX_RC"; return 1; }
  diff -r "$SRC" "$CASE_DIR/inbox/album" >/dev/null || fail "the received folder differs"
  grep -q '^reconnecting' "$TX_OUT" || fail "no reconnecting line"
  grep -q '^resumed at' "$TX_OUT" || fail "no resumed-at line"
  local left
  left=$(find "$CASE_DIR/inbox" -maxdepth 1 -name '.kestrava-staging-*' | wc -l)
  [[ $left == 0 ]] || fail "$left staging folders left"
}

case_reset() {
  new_case reset
  start_receiver || return
  start_sender
  wait_for "$RX_OUT" '^offer: ' 30 || { fail "no offer"; return; }
  answer_yes
  await_half || return
  local kept0 r0
  on 0 ss -K dst "$RX_ADDR" dport = ":$PORT" >/dev/null 2>&1
  r0=$(link_payload)
  # What the receiver kept: all it took in before the reset, once its writer has drained (the
  # sender's first retry waits a second).
  sleep 0.3
  kept0=$(staged_bytes)
  finish_sender "$SENDER_WAIT"
  expect_whole
  local r1 crossed limit
  r1=$(link_payload)
  crossed=$((r1 - r0))
  # The rest of the content, 8 MiB, and the framing of TLS records and data frames (under 0.5 %).
  limit=$(((TOTAL - kept0) + 8 * MiB + TOTAL / 200))
  echo "reset: staged at the reset $kept0 B; crossed the link after it $crossed B; limit $limit B"
  ((crossed <= limit)) || fail "crossed $crossed B after the reset, more than $limit B"
  "$KESTRAVA" --config "$CASE_DIR/rxconf" history | grep -q 'COMPLETED' ||
    fail "receiver history: $("$KESTRAVA" --config "$CASE_DIR/rxconf" history)"
  stop_receiver
}

# A send approved and under way until half of it is staged, when the receiver is killed.
kill_receiver_half_way() {
  start_receiver || return
  start_sender
  wait_for "$RX_OUT" '^offer: ' 30 || { fail "no offer"; return 1; }
  answer_yes
  await_half || return
  kill -KILL "$RX_PID"
  wait "$RX_PID" 2>/dev/null
  exec 3>&-
}

case_kill() {
  new_case kill
  kill_receiver_half_way || return
  sleep 1
  start_receiver || return
  # The same sender, approved a moment ago: the resumed offer is not asked about again.
  wait_for "$RX_OUT" '^auto-accepted: ' 60 || { fail "the resumed offer was asked about"; answer_yes; }
  finish_sender "$SENDER_WAIT"
  expect_whole
  stop_receiver
}

case_later() {
  new_case later
  kill_receiver_half_way || return
  # The receiver stays away for the whole retry window (2 minutes).
  finish_sender "$SENDER_WAIT"
  [[ $TX_RC == 1 ]] || fail "sender exit $TX_RC, want 1"
  local id
  id=$(sed -nE 's/^resume later: kestrava send --resume ([0-9a-f-]{36})$/\1/p' "$TX_OUT")
  [[ -n $id ]] || { fail "no resume-later line: $(tail -n 3 "$TX_OUT" "$TX_ERR")"; return; }
  "$KESTRAVA" --config "$CASE_DIR/txconf" history | grep -q 'INTERRUPTED (resumable)' ||
    fail "sender history: $("$KESTRAVA" --config "$CASE_DIR/txconf" history)"
  start_receiver || return
  at_host 0
  "${ON[@]}" "$KESTRAVA" --config "$CASE_DIR/txconf" send --resume "$id" >"$TX_OUT" 2>"$TX_ERR" &
  TX_PID=$!
  PIDS+=("$TX_PID")
  # Approved a few minutes ago by the user, from the same sender: not asked about again.
  wait_for "$RX_OUT" '^auto-accepted: ' 60 || { fail "the resumed offer was asked about"; answer_yes; }
  finish_sender "$SENDER_WAIT"
  [[ $TX_RC == 0 ]] || fail "resumed send exit $TX_RC: $(cat "$TX_ERR")"
  grep -q '^resumed at' "$TX_OUT" || fail "no resumed-at line"
  diff -r "$SRC" "$CASE_DIR/inbox/album" >/dev/null || fail "the received folder differs"
  local left records
  left=$(find "$CASE_DIR/inbox" -maxdepth 1 -name '.kestrava-staging-*' | wc -l)
  [[ $left == 0 ]] || fail "$left staging folders left"
  records=$("$KESTRAVA" --config "$CASE_DIR/txconf" history --json)
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if len(r)==1 and r[0]["state"]=="COMPLETED" else 1)' \
    "$records" || fail "sender history after the resume: $records"
  [[ -z $(ls -A "$CASE_DIR/txconf/resume" 2>/dev/null) ]] || fail "a ticket left after the resume"
  stop_receiver
}

case_no_resume() {
  new_case no-resume
  start_receiver --no-resume || return
  start_sender
  wait_for "$RX_OUT" '^offer: ' 30 || { fail "no offer"; return; }
  answer_yes
  await_half || return
  on 0 ss -K dst "$RX_ADDR" dport = ":$PORT" >/dev/null 2>&1
  finish_sender "$SENDER_WAIT"
  [[ $TX_RC == 1 ]] || fail "sender exit $TX_RC, want 1"
  grep -q '^reconnecting' "$TX_OUT" && fail "a receiver that does not resume saw a retry"
  grep -q '^kestrava: ' "$TX_ERR" || fail "no error from the sender"
  local d
  for _ in $(seq 100); do
    d=$(find "$CASE_DIR/inbox" -maxdepth 1 -name '.kestrava-staging-*' | wc -l)
    [[ $d == 0 ]] && break
    sleep 0.05
  done
  [[ $d == 0 ]] || fail "staging kept by a receiver that does not resume"
  stop_receiver
}

answer_yes() { echo y >&3; }

cases=("$@")
((${#cases[@]})) || cases=(reset kill later no_resume)
for c in "${cases[@]}"; do
  before=$FAILED
  "case_$c"
  ((FAILED == before)) && pass
done
finish resume_transfer
