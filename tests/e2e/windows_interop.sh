#!/usr/bin/env bash
# The Windows build and the Linux build talk to each other over loopback: kestrava.exe under Wine
# sends a folder and a text to the Linux `kestrava receive`, then the Linux build sends the same to
# kestrava.exe receiving under Wine. Both sides must place every byte and name as sent (UTF-8
# names, nested folders, CRLF and LF line endings, an empty folder) and record the transfer with
# the same clock. Runs inside a private network namespace (see lib.sh).
# Usage: windows_interop.sh <kestrava.exe> <Linux kestrava> <Wine prefix folder>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

WINDOWS_EXE=$(realpath "$1")
LINUX_BIN=$(realpath "$2")
WINE_PREFIX=$3
WINE_RUN=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run")
[[ -x $LINUX_BIN ]] || { echo "FAIL: no Linux kestrava at $LINUX_BIN (build the dev preset first)" >&2; exit 1; }

# The Windows side sees this machine's folders through Wine's Z: drive.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# kestrava_on linux|windows ARGS...: one kestrava command of either build, paths already given in
# the form that build reads.
kestrava_on() {
  local side=$1
  shift
  if [[ $side == windows ]]; then
    "$WINE_RUN" --prefix "$WINE_PREFIX" "$WINDOWS_EXE" "$@"
  else
    "$LINUX_BIN" "$@"
  fi
}
path_on() { if [[ $1 == windows ]]; then winpath "$2"; else printf '%s' "$2"; fi; }

TEXT='Grüße aus Zürich — 東京 ✓'
STARTED_MS=$(($(date +%s) * 1000))

# The folder to send: names outside ASCII at every depth, CRLF and LF files, a binary file and
# an empty folder.
make_source() {
  local root=$1/Fotos\ Über
  mkdir -p "$root/été 2024/tief/unten" "$root/leer"
  printf 'line one\r\nline two\r\n' >"$root/crlf ✓.txt"
  printf 'line one\nline two\n' >"$root/été 2024/lf.txt"
  printf 'no newline at the end' >"$root/été 2024/tief/unten/日本語.txt"
  head -c 200000 /dev/urandom >"$root/été 2024/blob.bin"
  : >"$root/été 2024/zero.bin"
  SOURCE_FOLDER=$root
}

# run_case RECEIVER SENDER: RECEIVER's `kestrava receive` takes a folder and a text from SENDER.
run_case() {
  local rx=$1 tx=$2
  CASE=$tx-to-$rx
  CASE_DIR=$WORK/$CASE
  mkdir -p "$CASE_DIR/rxconf" "$CASE_DIR/txconf" "$CASE_DIR/inbox" "$CASE_DIR/src"
  make_source "$CASE_DIR/src"

  start_prompted "$CASE_DIR" kestrava_on "$rx" --config "$(path_on "$rx" "$CASE_DIR/rxconf")" \
    receive --dir "$(path_on "$rx" "$CASE_DIR/inbox")"
  local rx_pid=$BG_PID
  wait_for "$CASE_DIR/rx.out" '^listening: ' 90 || { fail "receiver did not start"; return; }
  local port fp
  port=$(sed -nE 's/^listening: port=([0-9]+) .*/\1/p' "$CASE_DIR/rx.out")
  fp=$(sed -nE 's/^listening: .* fingerprint=([0-9a-f]{64}).*/\1/p' "$CASE_DIR/rx.out")

  kestrava_on "$tx" --config "$(path_on "$tx" "$CASE_DIR/txconf")" send --name "Sender $tx" \
    --text "$TEXT" "$(path_on "$tx" "$SOURCE_FOLDER")" --to "127.0.0.1:$port" --cert "$fp" \
    >"$CASE_DIR/tx.out" 2>"$CASE_DIR/tx.err" &
  local tx_pid=$!
  PIDS+=("$tx_pid")
  wait_for "$CASE_DIR/rx.out" '^offer: .* items=2 ' 90 || fail "no offer of 2 items"
  echo y >&3
  local deadline=$((SECONDS + 120))
  while kill -0 "$tx_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -0 "$tx_pid" 2>/dev/null && { kill "$tx_pid"; fail "sender hung"; }
  wait "$tx_pid"
  local tx_rc=$?
  [[ $tx_rc == 0 ]] || fail "sender exit $tx_rc"
  wait_for "$CASE_DIR/rx.out" 'done: .*state=COMPLETED' 60 || fail "receiver did not complete"
  exec 3>&-
  kill "$rx_pid" 2>/dev/null
  wait "$rx_pid" 2>/dev/null

  # Every name and byte as sent, the empty folder included, and the text as typed.
  local placed=$CASE_DIR/inbox/Fotos\ Über
  diff -r "$SOURCE_FOLDER" "$placed" >"$CASE_DIR/diff.err" 2>&1 || fail "received folder differs"
  [[ -d $placed/leer ]] || fail "empty folder missing"
  cmp -s "$SOURCE_FOLDER/crlf ✓.txt" "$placed/crlf ✓.txt" || fail "CRLF file changed"
  # The line may follow the accept prompt, which ends without a newline; the Windows build ends
  # its output lines with CRLF, as Windows programs writing text do.
  local shown
  shown=$(tr -d '\r' <"$CASE_DIR/rx.out" | sed -n 's/^.*\(text: from=\)/\1/p')
  [[ $shown == "text: from=\"Sender $tx\" $TEXT" ]] || fail "text not shown as sent: $shown"

  # Both histories hold the transfer as completed, stamped by the same clock within this run; the
  # receiver's record names the placed folder in its own system's path form.
  local placed_form
  placed_form=$(path_on "$rx" "$CASE_DIR/inbox/Fotos Über")
  check_history "$rx" "$CASE_DIR/rxconf" in "$placed_form"
  check_history "$tx" "$CASE_DIR/txconf" out ""
}

# check_history SIDE CONFIG in|out [SAVED]: SIDE's history holds one completed record of that
# direction, stamped within this run, whose folder item (inbound only) was saved at SAVED.
check_history() {
  local side=$1 conf=$2
  kestrava_on "$side" --config "$(path_on "$side" "$conf")" history --json \
    >"$CASE_DIR/history-$side.json" 2>"$CASE_DIR/history-$side.err" ||
    { fail "history of $side failed"; return; }
  python3 "$(dirname "${BASH_SOURCE[0]}")/history_check.py" "$CASE_DIR/history-$side.json" "$3" \
    "$STARTED_MS" "$4" >>"$CASE_DIR/history-$side.err" 2>&1 ||
    fail "history of $side: $(tail -1 "$CASE_DIR/history-$side.err")"
}

run_case linux windows
run_case windows linux

if ((FAILED)); then
  echo "windows interop: FAILED" >&2
  exit 1
fi
echo "windows interop: both directions passed"
