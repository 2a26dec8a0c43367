#!/usr/bin/env bash
# The desktop window and the other build's command line over loopback: the window (its in-process
# test fixture, desktop_interop_peer, under Wine when it is a Windows build) receives a folder and
# a text from the Linux `kestrava send`, accepted through the offer sheet's Accept, then sends a
# folder from its Send screen to the Linux `kestrava receive`. Both sides must place every byte and
# name as sent. Runs inside a private network namespace (see lib.sh).
# Usage: desktop_interop.sh <desktop_interop_peer[.exe]> <Linux kestrava> [<Wine prefix> <Qt bin>]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PEER=$(realpath "$1")
LINUX_BIN=$(realpath "$2")
WINE_PREFIX=${3:-}
QT_BIN=${4:-}
WINE_RUN=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run")
[[ -x $LINUX_BIN ]] || { echo "FAIL: no Linux kestrava at $LINUX_BIN (build the dev preset first)" >&2; exit 1; }

# A Windows peer sees this machine's folders through Wine's Z: drive.
windows=0
[[ $PEER == *.exe ]] && windows=1
peer_path() { if ((windows)); then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
# run_peer TEST SHARED: one case of the window's side, with the folder both sides share.
run_peer() {
  if ((windows)); then
    KESTRAVA_INTEROP_DIR=$(peer_path "$2") \
      "$WINE_RUN" --prefix "$WINE_PREFIX" --path "$QT_BIN" "$PEER" --gtest_filter="LinuxInterop.$1"
  else
    KESTRAVA_INTEROP_DIR=$2 "$PEER" --gtest_filter="LinuxInterop.$1"
  fi
}

TEXT='Grüße aus Zürich — 東京 ✓'
make_source() {
  local root=$1/Fotos\ Über
  mkdir -p "$root/été 2024/tief" "$root/leer"
  printf 'line one\r\nline two\r\n' >"$root/crlf ✓.txt"
  printf 'no newline at the end' >"$root/été 2024/tief/日本語.txt"
  head -c 3000000 /dev/urandom >"$root/été 2024/blob.bin"
  SOURCE_FOLDER=$root
}

# The window receives: it says where it listens, the Linux build sends, the window accepts.
CASE=linux-to-window
CASE_DIR=$WORK/$CASE
mkdir -p "$CASE_DIR/shared/inbox" "$CASE_DIR/txconf" "$CASE_DIR/src"
make_source "$CASE_DIR/src"
run_peer ReceivesAFolderAndATextAcceptedOnTheSheet "$CASE_DIR/shared" >"$CASE_DIR/peer.out" 2>"$CASE_DIR/peer.err" &
peer_pid=$!
PIDS+=("$peer_pid")
if wait_for "$CASE_DIR/shared/listening" '^port=' 120; then
  port=$(sed -nE 's/^port=([0-9]+) .*/\1/p' "$CASE_DIR/shared/listening")
  fp=$(sed -nE 's/.* fingerprint=([0-9a-f]{64}).*/\1/p' "$CASE_DIR/shared/listening")
  "$LINUX_BIN" --config "$CASE_DIR/txconf" send --name "Linux sender" --text "$TEXT" "$SOURCE_FOLDER" \
    --to "127.0.0.1:$port" --cert "$fp" >"$CASE_DIR/tx.out" 2>"$CASE_DIR/tx.err"
  tx_rc=$?
  if wait "$peer_pid"; then pass; else fail "the window's side failed"; fi
  if ((tx_rc == 0)); then pass; else fail "kestrava send exit $tx_rc"; fi
  if diff -r "$SOURCE_FOLDER" "$CASE_DIR/shared/inbox/Fotos Über" >"$CASE_DIR/diff.err" 2>&1; then
    pass
  else
    fail "the received folder differs"
  fi
  if [[ $(tr -d '\r' <"$CASE_DIR/shared/text" 2>/dev/null) == "$TEXT" ]]; then pass; else fail "the text card does not show the text as sent"; fi
else
  fail "the window did not start listening"
fi

# The window sends: the Linux build receives and says yes at its prompt.
CASE=window-to-linux
CASE_DIR=$WORK/$CASE
mkdir -p "$CASE_DIR/shared" "$CASE_DIR/rxconf" "$CASE_DIR/inbox" "$CASE_DIR/src"
make_source "$CASE_DIR/src"
start_prompted "$CASE_DIR" "$LINUX_BIN" --config "$CASE_DIR/rxconf" receive --dir "$CASE_DIR/inbox"
rx_pid=$BG_PID
if wait_for "$CASE_DIR/rx.out" '^listening: ' 60; then
  sed -nE 's/^listening: port=([0-9]+) .*/\1/p' "$CASE_DIR/rx.out" >"$CASE_DIR/shared/port"
  sed -nE 's/^listening: .* fingerprint=([0-9a-f]{64}).*/\1/p' "$CASE_DIR/rx.out" >"$CASE_DIR/shared/fingerprint"
  peer_path "$SOURCE_FOLDER" >"$CASE_DIR/shared/folder"
  run_peer SendsAFolderFromTheSendScreen "$CASE_DIR/shared" >"$CASE_DIR/peer.out" 2>"$CASE_DIR/peer.err" &
  peer_pid=$!
  PIDS+=("$peer_pid")
  if wait_for "$CASE_DIR/rx.out" '^offer: .* items=1 ' 120; then
    echo y >&3
    if wait "$peer_pid"; then pass; else fail "the window's side failed"; fi
    if wait_for "$CASE_DIR/rx.out" 'done: .*state=COMPLETED' 60; then pass; else fail "kestrava receive did not complete"; fi
    if diff -r "$SOURCE_FOLDER" "$CASE_DIR/inbox/Fotos Über" >"$CASE_DIR/diff.err" 2>&1; then
      pass
    else
      fail "the folder sent from the window differs"
    fi
  else
    fail "no offer from the window"
  fi
  exec 3>&-
  kill "$rx_pid" 2>/dev/null
else
  fail "kestrava receive did not start"
fi

finish "desktop interop"
