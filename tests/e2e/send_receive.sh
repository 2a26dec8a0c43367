#!/usr/bin/env bash
# Two kestrava processes, a receiver and a sender with their own configuration folders, over
# loopback: every item kind, keep-both conflicts, a declined offer, cancels on both sides, a
# source file that changes, and a trusted sender saved without a prompt. The receivers announce
# themselves, so it always runs inside a private network namespace (see lib.sh).
# Usage: send_receive.sh <path to kestrava> [case...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KESTRAVA=$(realpath "$1")
shift

# new_case NAME: fresh folders; the receiver's configuration persists only within the case.
new_case() {
  CASE=$1
  CASE_DIR=$WORK/$CASE
  mkdir -p "$CASE_DIR/rxconf" "$CASE_DIR/txconf" "$CASE_DIR/inbox" "$CASE_DIR/src"
  RX_OUT=$CASE_DIR/rx.out
  TX_OUT=$CASE_DIR/tx.out
  TX_ERR=$CASE_DIR/tx.err
}

# start_receiver: runs `kestrava receive` (with RX_ARGS) with its prompts fed through fd 3.
start_receiver() {
  start_prompted "$CASE_DIR" "$KESTRAVA" --config "$CASE_DIR/rxconf" receive --dir "$CASE_DIR/inbox" \
    ${RX_ARGS[@]+"${RX_ARGS[@]}"}
  RX_PID=$BG_PID
  wait_for "$RX_OUT" '^listening: ' || { fail "receiver did not start"; return 1; }
  PORT=$(sed -nE 's/^listening: port=([0-9]+) .*/\1/p' "$RX_OUT")
  FP=$(sed -nE 's/^listening: .* fingerprint=([0-9a-f]{64}).*/\1/p' "$RX_OUT")
}

# start_sender ARGS...: `kestrava send` in the background towards the receiver.
start_sender() {
  "$KESTRAVA" --config "$CASE_DIR/txconf" send --name "E2E Sender" "$@" \
    --to "127.0.0.1:$PORT" --cert "$FP" >"$TX_OUT" 2>"$TX_ERR" &
  TX_PID=$!
  PIDS+=("$TX_PID")
}

answer() { echo "$1" >&3; }

# sent_in_state STATE: how many outbound records of the sender's history table end in STATE.
sent_in_state() {
  "$KESTRAVA" --config "$CASE_DIR/txconf" history | grep -cE "  sent  .*  $1( |\$)"
}

expect_sent() {
  [[ $TX_RC == 0 ]] || { fail "sender exit $TX_RC"; return 1; }
  grep -qx "$1" "$TX_OUT" || fail "missing '$1' on the sender's output"
  for phase in preparing "waiting for approval" sending; do
    grep -qx "$phase" "$TX_OUT" || fail "missing phase '$phase'"
  done
}

expect_failed() {
  [[ $TX_RC == 1 ]] || { fail "sender exit $TX_RC, want 1"; return 1; }
  grep -qx "kestrava: $1" "$TX_ERR" || fail "sender error is not '$1'"
}

case_kinds() {
  new_case kinds
  printf 'plain file\n' >"$CASE_DIR/src/note.txt"
  mkdir -p "$CASE_DIR/src/album/sub/deeper" "$CASE_DIR/src/album/empty"
  head -c 3000000 /dev/urandom >"$CASE_DIR/src/album/sub/photo.jpg"
  printf 'x' >"$CASE_DIR/src/album/sub/deeper/one.txt"
  : >"$CASE_DIR/src/album/zero.bin"
  head -c 5000000 /dev/urandom >"$CASE_DIR/src/big.bin"
  start_receiver || return
  start_sender "$CASE_DIR/src/note.txt" --text "hello there" "$CASE_DIR/src/album"
  wait_for "$RX_OUT" '^offer: .* items=3 ' || fail "no offer of 3 items"
  answer y
  finish_sender
  local total=$((11 + 11 + 3000000 + 1))
  expect_sent "completed: items=3 bytes=$total"
  wait_for "$RX_OUT" 'state=COMPLETED' || fail "receiver did not complete"
  cmp -s "$CASE_DIR/src/note.txt" "$CASE_DIR/inbox/note.txt" || fail "file differs"
  diff -r "$CASE_DIR/src/album" "$CASE_DIR/inbox/album" >/dev/null || fail "folder differs"
  [[ -d $CASE_DIR/inbox/album/empty ]] || fail "empty subfolder missing"
  grep -q '^text: from="E2E Sender" hello there' "$RX_OUT" || fail "text not shown"
  # A single file on its own, on the same receiver.
  start_sender "$CASE_DIR/src/big.bin"
  wait_for "$RX_OUT" '^offer: .* items=1 bytes=5000000 ' || fail "no single-file offer"
  answer y
  finish_sender
  expect_sent "completed: items=1 bytes=5000000"
  wait_for "$RX_OUT" 'done: .*state=COMPLETED bytes=5000000' || fail "receiver did not complete"
  cmp -s "$CASE_DIR/src/big.bin" "$CASE_DIR/inbox/big.bin" || fail "big file differs"
  # The sender's history holds both sends as completed outbound records.
  [[ $(sent_in_state COMPLETED) == 2 ]] ||
    fail "sender history: $("$KESTRAVA" --config "$CASE_DIR/txconf" history)"
  stop_receiver
}

case_conflicts() {
  new_case conflicts
  mkdir -p "$CASE_DIR/src/one" "$CASE_DIR/src/two"
  printf 'first' >"$CASE_DIR/src/one/report.txt"
  printf 'second' >"$CASE_DIR/src/two/report.txt"
  printf 'already here' >"$CASE_DIR/inbox/report.txt"
  start_receiver || return
  start_sender "$CASE_DIR/src/one/report.txt" "$CASE_DIR/src/two/report.txt"
  wait_for "$RX_OUT" '^offer: .* items=2 .* conflicts=[1-9]' || fail "no conflicting offer"
  answer y
  finish_sender
  expect_sent "completed: items=2 bytes=11"
  wait_for "$RX_OUT" 'state=COMPLETED' || fail "receiver did not complete"
  local contents
  contents=$(for f in "$CASE_DIR"/inbox/report*.txt; do cat "$f"; echo; done | sort | tr '\n' ,)
  [[ $contents == "already here,first,second," ]] || fail "kept files: $contents"
  [[ $(cat "$CASE_DIR/inbox/report.txt") == "already here" ]] || fail "existing file overwritten"
  stop_receiver
}

case_declined() {
  new_case declined
  printf 'no thanks' >"$CASE_DIR/src/a.txt"
  start_receiver || return
  start_sender "$CASE_DIR/src/a.txt"
  wait_for "$RX_OUT" '^offer: ' || fail "no offer"
  answer n
  finish_sender
  expect_failed "declined by receiver"
  grep -qx "waiting for approval" "$TX_OUT" || fail "no waiting phase"
  [[ ! -e $CASE_DIR/inbox/a.txt ]] || fail "declined file was saved"
  stop_receiver
}

case_cancel_waiting() {
  new_case cancel_waiting
  printf 'wait' >"$CASE_DIR/src/a.txt"
  start_receiver || return
  start_sender "$CASE_DIR/src/a.txt"
  wait_for "$RX_OUT" '^offer: ' || fail "no offer"
  wait_for "$TX_OUT" '^waiting for approval$' || fail "sender not waiting"
  kill -INT "$TX_PID"
  finish_sender
  expect_failed "transfer cancelled"
  answer y
  wait_for "$RX_OUT" 'done: .*state=CANCELLED' || fail "receiver did not see the cancel"
  [[ ! -e $CASE_DIR/inbox/a.txt ]] || fail "cancelled file was saved"
  (( $(sent_in_state CANCELLED) >= 1 )) ||
    fail "sender history has no cancelled record"
  stop_receiver
}

# begin_streaming NAME: a new case whose large file has been accepted and is being sent. The file
# is sparse: it streams long enough to be interrupted, without filling the disk.
begin_streaming() {
  new_case "$1"
  truncate -s 2G "$CASE_DIR/src/large.bin"
  start_receiver || return
  start_sender "$CASE_DIR/src/large.bin"
  wait_for "$RX_OUT" '^offer: ' 60 || fail "no offer"
  answer y
  wait_for "$TX_OUT" '^sending$' || fail "sender not streaming"
}

case_cancel_streaming() {
  begin_streaming cancel_streaming || return
  kill -INT "$TX_PID"
  finish_sender
  expect_failed "transfer cancelled"
  wait_for "$RX_OUT" 'done: .*state=(CANCELLED|INTERRUPTED|FAILED)' ||
    fail "receiver did not end the transfer"
  [[ ! -e $CASE_DIR/inbox/large.bin ]] || fail "partial file placed"
  stop_receiver
}

# A receiver that does not resume: stopping it ends the transfer on both sides. (One that resumes
# keeps the staged part and the sender reconnects; the resume test covers that.)
case_receiver_stopped() {
  RX_ARGS=(--no-resume)
  begin_streaming receiver_stopped || return
  RX_ARGS=()
  stop_receiver
  grep -q 'done: .*state=INTERRUPTED .*reason="Receiver stopped"' "$RX_OUT" ||
    fail "receiver did not record the stop"
  finish_sender
  [[ $TX_RC == 1 ]] || fail "sender exit $TX_RC, want 1"
  [[ -s $TX_ERR ]] || fail "sender printed no error"
  (( $(sent_in_state INTERRUPTED) >= 1 )) ||
    fail "sender history has no interrupted record"
  [[ ! -e $CASE_DIR/inbox/large.bin ]] || fail "partial file placed"
}

case_source_changed() {
  new_case source_changed
  printf 'original content' >"$CASE_DIR/src/a.txt"
  start_receiver || return
  start_sender "$CASE_DIR/src/a.txt"
  wait_for "$RX_OUT" '^offer: ' || fail "no offer"
  printf ' and an addition' >>"$CASE_DIR/src/a.txt"
  answer y
  finish_sender
  expect_failed "selected file changed during transfer"
  "$KESTRAVA" --config "$CASE_DIR/txconf" history --json | grep -q '"Source file grew during transfer"' ||
    fail "sender history lacks the change message"
  [[ ! -e $CASE_DIR/inbox/a.txt ]] || fail "changed file was saved"
  stop_receiver
}

case_trusted() {
  new_case trusted
  printf 'from a friend' >"$CASE_DIR/src/a.txt"
  local senderFP
  senderFP=$("$KESTRAVA" --config "$CASE_DIR/txconf" identity | sed -nE 's/^certificate-sha256: //p')
  "$KESTRAVA" --config "$CASE_DIR/rxconf" trust "$senderFP" >/dev/null || fail "trust failed"
  start_receiver || return
  start_sender "$CASE_DIR/src/a.txt"
  finish_sender
  expect_sent "completed: items=1 bytes=13"
  grep -q '^offer: .*verified=yes' "$RX_OUT" || fail "sender not verified"
  grep -q '^auto-accepted: ' "$RX_OUT" || fail "not saved automatically"
  ! grep -q 'accept?' "$RX_OUT" || fail "receiver prompted"
  cmp -s "$CASE_DIR/src/a.txt" "$CASE_DIR/inbox/a.txt" || fail "file differs"
  stop_receiver
}

ALL=(kinds conflicts declined cancel_waiting cancel_streaming receiver_stopped source_changed trusted)
for c in "${@:-${ALL[@]}}"; do
  before=$FAILED
  "case_$c"
  ((FAILED == before)) && pass
  echo "case $c done"
done
finish "send receive"
